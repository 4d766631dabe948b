#include "url_loading_linux.h"

#include <curl/curl.h>

#include <memory>

namespace nubrel {

namespace {

// A dead or crawling server ends the load instead of the command's patience.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTotalTimeoutSeconds = 120;
constexpr long kStallSeconds = 30;  // below 1 byte per second for this long

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct StringFree {
    void operator()(char* text) const { curl_free(text); }
};

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    auto* contents = static_cast<Bytes*>(target);
    contents->insert(contents->end(), data, data + size * count);
    return size * count;
}

}  // namespace

bool LoadUrlContents(const std::string& url, Bytes* contents) {
    contents->clear();
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // No scheme guessing: "pic.png" or "//host/pic.png" is not a URL here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* rawScheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK) return false;
    const std::unique_ptr<char, StringFree> scheme(rawScheme);
    const std::string schemeName = scheme.get();
    if (schemeName != "file" && schemeName != "http" && schemeName != "https") return false;

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return false;
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "file,http,https");
    // A web server may redirect, but never onto a local file.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The command line is the program's only input: no proxy from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, contents);
    if (curl_easy_perform(handle) != CURLE_OK) {
        contents->clear();
        return false;
    }
    return true;
}

}  // namespace nubrel
