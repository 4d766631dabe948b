// Command dispatch, global setup, the About text, exception mapping and the
// registration call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "params.h"
#include "registration.h"

// C linkage keeps parameter types out of the symbol name, so a definition with other parameters
// would still link and then misbehave at run time. Keep both declarations in step with their
// definitions.
extern "C" PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err PluginDataEntryFunction(void*, PF_PluginDataCB, void*, const char*, const char*);

namespace {

// Fills a record with a byte pattern so that any write shows.
template <typename T>
T Filled(unsigned char byte) {
    T t;
    // Writes raw bytes over the whole object, so T must be a plain record without constructors or
    // virtual functions that matter.
    std::memset(&t, byte, sizeof t);
    return t;
}

TEST(Dispatch, UnknownAndIgnoredCommandsReturnZeroAndWriteNothing) {
    std::vector<A_long> commands = {2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 50, 1000, -1};
    for (A_long cmd : commands) {
        PF_InData in = Filled<PF_InData>(0xA5);
        PF_OutData out = Filled<PF_OutData>(0x5A);
        // The snapshot is compared byte for byte, so a write to any field of the output record
        // shows, not just to the ones a handler is known to use.
        const PF_OutData before = out;
        EXPECT_EQ(EffectMain(PF_Cmd(cmd), &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE)
            << "command " << cmd;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "command " << cmd;
    }
}

TEST(Dispatch, GlobalSetupWritesVersionAndFlagsWhateverTheyHeld) {
    // Several patterns show that the fields are assigned, not merged: OR-ing flags into 0xFF bytes
    // would leave all bits set, and an out_flags2 that was never written would pass only with the
    // 0x00 pattern.
    for (unsigned char pattern : {0x00, 0xFF, 0x3C}) {
        PF_InData in = Filled<PF_InData>(pattern);  // never read
        PF_OutData out = Filled<PF_OutData>(pattern);
        ASSERT_EQ(EffectMain(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(out.my_version, 524289u);
        EXPECT_EQ(out.out_flags, 33554436);
        EXPECT_EQ(out.out_flags2, 0);
    }
}

TEST(Dispatch, AboutTextHasItsFiveLinesAndFitsTheField) {
    // The filler is not zero, so the terminator found below must have been written by the handler.
    // The input record is null because this command has to work without it.
    PF_OutData out = Filled<PF_OutData>(0x7F);
    ASSERT_EQ(EffectMain(PF_Cmd_ABOUT, nullptr, &out, nullptr, nullptr, nullptr), 0);
    // The search is bounded by the field, so text without a terminator gives null here instead of
    // a read past the end.
    const char* end =
        static_cast<const char*>(std::memchr(out.return_msg, 0, sizeof out.return_msg));
    ASSERT_NE(end, nullptr) << "the text and its zero must fit 256 bytes";
    const std::string text(static_cast<const char*>(out.return_msg), end);

    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("Quellith v1.0\r", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);
    EXPECT_NE(text.back(), '\r');

    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        size_t cr = text.find('\r', start);
        // On the last line cr is npos, and the huge count is clamped by substr to the rest of the
        // text. The line is therefore stored before the loop ends.
        lines.push_back(text.substr(start, cr - start));
        if (cr == std::string::npos) break;
        start = cr + 1;
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], quellith::registration::kDescription);
    // The wrapped copy is the same sentence.
    EXPECT_EQ(lines[2] + " " + lines[3] + " " + lines[4], lines[1]);
    // Only return_msg was written.
    PF_OutData expected = Filled<PF_OutData>(0x7F);
    // Copies the entire field, including what follows the terminator, so that the comparison
    // judges only the bytes outside return_msg.
    std::memcpy(expected.return_msg, out.return_msg, sizeof out.return_msg);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

// A host whose add-parameter callback throws what the test asks for.
enum class Throw { kInt517, kRuntimeError, kBadAlloc, kLengthError };
// A global, because the callback is a plain function whose arguments carry nothing from the test.
// It must be set before each EffectMain call.
Throw g_throw;

PF_Err ThrowingAddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) {
    switch (g_throw) {
        case Throw::kInt517: throw 517;
        case Throw::kRuntimeError: throw std::runtime_error("host failure");
        case Throw::kBadAlloc: throw std::bad_alloc();
        case Throw::kLengthError: throw std::length_error("vector");
    }
    return 0;
}
char* CopyString(char* dst, const char* src) { return std::strcpy(dst, src); }

TEST(Dispatch, HandlerExceptionsBecomeHostCodes) {
    // A thrown int is itself the error code and comes back unchanged, as 517 does. The standard
    // exceptions all become one fixed code, whatever their type or text.
    struct Case {
        Throw what;
        PF_Err expected;
    } cases[] = {{Throw::kInt517, 517},
                 {Throw::kRuntimeError, PF_Err_INTERNAL_STRUCT_DAMAGED},
                 {Throw::kBadAlloc, PF_Err_INTERNAL_STRUCT_DAMAGED},
                 {Throw::kLengthError, PF_Err_INTERNAL_STRUCT_DAMAGED}};
    PF_UtilCallbacks utils{{CopyString}};
    for (const Case& c : cases) {
        g_throw = c.what;
        PF_InData in{};
        in.inter.add_param = ThrowingAddParam;
        in.utils = &utils;
        PF_OutData out{};
        EXPECT_EQ(EffectMain(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr),
                  c.expected);
        // No count may be reported when setup fails part way.
        EXPECT_EQ(out.num_params, 0);
    }
}

struct RegistrationCall {
    int calls = 0;
    void* handle = nullptr;
    std::string name, matchName, category, entryPoint;
    A_long kind = 0, apiMajor = 0, apiMinor = 0, reserved = 0;
    PF_Err result = 0;
};
// Shared between the test and the callback: the test puts the wanted result in, and the callback
// records what it was given.
RegistrationCall g_reg;

PF_Err RecordRegistration(void* inPtr, const A_char* name, const A_char* match,
                          const A_char* category, const A_char* entry, A_long kind, A_long major,
                          A_long minor, A_long reserved) {
    ++g_reg.calls;
    g_reg.handle = inPtr;
    // The names are copied into strings, so the checks do not depend on the caller's pointers
    // staying valid after the call.
    g_reg.name = name;
    g_reg.matchName = match;
    g_reg.category = category;
    g_reg.entryPoint = entry;
    g_reg.kind = kind;
    g_reg.apiMajor = major;
    g_reg.apiMinor = minor;
    g_reg.reserved = reserved;
    return g_reg.result;
}

TEST(Registration, OneCallWithTheNineArgumentsAndItsResultPassedBack) {
    for (PF_Err hostResult : {0, 7, -1}) {
        g_reg = {};
        // Must follow the reset above, which would otherwise put the result back to 0.
        g_reg.result = hostResult;
        // Only the address matters, as an identity to be passed through; the value is never set or
        // read.
        int handle;
        EXPECT_EQ(PluginDataEntryFunction(&handle, RecordRegistration, nullptr, nullptr, nullptr),
                  hostResult);
        EXPECT_EQ(g_reg.calls, 1);
        EXPECT_EQ(g_reg.handle, &handle);
        EXPECT_EQ(g_reg.name, "Quellith");
        EXPECT_EQ(g_reg.matchName, "BRV Quellith");
        EXPECT_EQ(g_reg.category, "Brovane");
        EXPECT_EQ(g_reg.entryPoint, "EffectMain");
        EXPECT_EQ(g_reg.kind, 0x65464B54);
        EXPECT_EQ(g_reg.apiMajor, 13);
        EXPECT_EQ(g_reg.apiMinor, 29);
        EXPECT_EQ(g_reg.reserved, 8);
    }
}

}  // namespace
