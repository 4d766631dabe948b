// The effect's registration values: the one place that the About text, the
// registration call, the property lists and global setup take them from.
#pragma once

#include "pf_host.h"

namespace quellith {

struct FourCC {
    char text[5];
    constexpr A_u_long Value() const {
        return (A_u_long(A_u_char(text[0])) << 24) | (A_u_long(A_u_char(text[1])) << 16) |
               (A_u_long(A_u_char(text[2])) << 8) | A_u_long(A_u_char(text[3]));
    }
};

namespace registration {
inline constexpr const char* kDisplayName = "Quellith";
inline constexpr const char* kCategory = "Brovane";
inline constexpr const char* kMatchName = "BRV Quellith";
inline constexpr const char* kEntryPointName = "EffectMain";
inline constexpr FourCC kKind{"eFKT"};  // an effect: 0x65464B54
inline constexpr A_long kApiMajor = 13;
inline constexpr A_long kApiMinor = 29;
inline constexpr A_long kReservedInfo = 8;      // passed to the registration callback
inline constexpr A_long kPiplReservedInfo = 0;  // stored as the aeFL property
inline constexpr A_short kPiplVersionMajor = 2;
inline constexpr A_short kPiplVersionMinor = 0;
inline constexpr A_short kInfoFlags = 0;
inline constexpr const char* kSupportUrl = "https://www.brovane.com";

// Version shown in the About text; must agree with kVersion below.
inline constexpr int kMajorVersion = 1;
inline constexpr int kMinorVersion = 0;
inline constexpr int kBugVersion = 0;
inline constexpr int kBuildVersion = 1;
inline constexpr A_u_long kVersion =
    PF_VERSION(kMajorVersion, kMinorVersion, kBugVersion, PF_Stage_DEVELOP, kBuildVersion);
inline constexpr A_long kOutFlags = PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_NON_PARAM_VARY;
inline constexpr A_long kOutFlags2 = 0;

// One sentence, shown once on one line and once wrapped over three lines.
inline constexpr const char* kDescription =
    "A glass effect with refraction, specular highlights and chromatic aberration.";
inline constexpr const char* kDescriptionWrapped[3] = {
    "A glass effect with refraction,", "specular highlights and", "chromatic aberration."};

static_assert(kVersion == 0x00080001, "version word");
static_assert(kOutFlags == 0x02000004, "global out-flags");
static_assert((kVersion >> 19) == A_u_long(kMajorVersion) &&
                  ((kVersion >> 15) & 0xF) == A_u_long(kMinorVersion),
              "displayed version must match the version word");
}  // namespace registration

}  // namespace quellith
