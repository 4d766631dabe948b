// DestinationDirectory: where the temporary file of an atomic write goes.

#include "destination_path.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

TEST(DestinationDirectory, SplitsAtTheLastSeparatorOfEitherKind) {
    struct Case {
        const wchar_t* destination;
        const wchar_t* directory;
    };
    const Case cases[] = {
        {L"out.png", L"."},
        {L"", L"."},
        {L"C:out.png", L"."},  // drive-relative: no separator
        {L"images\\out.png", L"images"},
        {L"images/out.png", L"images"},
        {L"a/b\\c/d.png", L"a/b\\c"},
        {L"a\\b/c\\d.png", L"a\\b/c"},
        {L"C:\\Users\\me\\out.png", L"C:\\Users\\me"},
        {L"\\\\server\\share\\out.png", L"\\\\server\\share"},
        {L"\\out.png", L""},  // separator first: empty, no directory to create
        {L"/out.png", L""},
        {L"dir/", L"dir"},
        {L"./out.png", L"."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DestinationDirectory(c.destination), std::wstring(c.directory))
            << std::string(c.destination, c.destination + std::wcslen(c.destination));
    }
}

}  // namespace
