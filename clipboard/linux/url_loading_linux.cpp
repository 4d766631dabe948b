#include "url_loading_linux.h"

#include <curl/curl.h>

#include <memory>

#include "file_reading_linux.h"
#include "helper_contract.h"
#include "transfer_limit_linux.h"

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
using CurlString = std::unique_ptr<char, StringFree>;

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    auto* contents = static_cast<Bytes*>(target);
    const size_t length = size * count;
    if (!AppendWithinLimit(contents, reinterpret_cast<const unsigned char*>(data), length,
                           kMaxTransferBytes))
        return 0;  // aborts the transfer
    return length;
}

std::string PartOf(CURLU* url, CURLUPart part, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return {};
    const CurlString text(raw);
    return text ? std::string(text.get()) : std::string();
}

// Spaces become %20 before libcurl encodes the rest, which would turn one in
// a query into "+".
std::string WithEncodedSpaces(const std::string& text) {
    std::string result;
    for (const char c : text) result += c == ' ' ? std::string("%20") : std::string(1, c);
    return result;
}

// A parsed absolute URL, or null. Encoding leaves existing %xx escapes alone.
std::unique_ptr<CURLU, UrlFree> ParsedUrl(const std::string& source, const std::string& base) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) return nullptr;
    // No scheme guessing: "pic.png" or "//host/pic.png" alone is not a URL.
    if (!base.empty() && curl_url_set(parsed.get(), CURLUPART_URL, WithEncodedSpaces(base).c_str(),
                                      CURLU_URLENCODE) != CURLUE_OK)
        return nullptr;
    if (curl_url_set(parsed.get(), CURLUPART_URL, WithEncodedSpaces(source).c_str(),
                     CURLU_URLENCODE) != CURLUE_OK)
        return nullptr;
    return parsed;
}

// Only regular files, up to the transfer limit.
bool LoadLocalFile(CURLU* url, Bytes* contents) {
    const std::string host = PartOf(url, CURLUPART_HOST, 0);
    if (!host.empty() && host != "localhost") return false;
    return ReadRegularFile(PartOf(url, CURLUPART_PATH, CURLU_URLDECODE), kMaxTransferBytes,
                           contents);
}

bool LoadOverHttp(CURLU* url, Bytes* contents) {
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return false;
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, url);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A web server may redirect, but never onto a local file.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // A declared length past the limit ends the transfer before the body.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxTransferBytes));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The command line is the program's only input: no proxy from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, contents);
    return curl_easy_perform(handle) == CURLE_OK;
}

}  // namespace

std::string AbsoluteUrl(const std::string& source, const std::string& base) {
    const std::unique_ptr<CURLU, UrlFree> parsed = ParsedUrl(source, base);
    return parsed ? PartOf(parsed.get(), CURLUPART_URL, 0) : std::string();
}

bool LoadUrlContents(const std::string& url, const std::string& base, Bytes* contents) {
    contents->clear();
    const std::unique_ptr<CURLU, UrlFree> parsed = ParsedUrl(url, base);
    if (!parsed) return false;
    const std::string scheme = PartOf(parsed.get(), CURLUPART_SCHEME, 0);
    bool loaded = false;
    if (scheme == "file") {
        loaded = LoadLocalFile(parsed.get(), contents);
    } else if (scheme == "http" || scheme == "https") {
        loaded = LoadOverHttp(parsed.get(), contents);
    }
    if (!loaded) contents->clear();
    contents->shrink_to_fit();  // the buffer may hold room up to the transfer limit
    return loaded;
}

}  // namespace nubrel
