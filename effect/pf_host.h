// Our declarations of the compositing host's effect interface: only the
// records, callbacks, constants and pixel types this effect uses. Field names
// follow the host's PF_ naming; the layout is ours, shared by the effect and
// by our stand-in host, which are always built from this one header.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef char A_char;
typedef A_long PF_Err;
typedef A_long PF_Fixed;  // signed 16.16 fixed point
typedef A_long PF_ParamIndex;
typedef struct _PF_ProgPtr* PF_ProgPtr;  // the host's opaque instance handle

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,
};

// Command numbers.
enum PF_Cmd : A_long {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
};

enum {
    PF_OutFlag_NON_PARAM_VARY = 1L << 2,
    PF_OutFlag_DEEP_COLOR_AWARE = 1L << 25,
};

enum { PF_WorldFlag_DEEP = 1L << 0 };

enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

// Version word: major (bits 19 and up), minor (4 bits at 15), bug fix (4 bits
// at 11), stage (2 bits at 9), build (9 bits at 0).
constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
    return ((vers & 0x1FFF) << 19) | ((subvers & 0xF) << 15) | ((bugvers & 0xF) << 11) |
           ((stage & 0x3) << 9) | (build & 0x1FF);
}

enum PF_ParamType : A_long {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
};

enum { PF_MAX_EFFECT_MSG_LEN = 255, PF_MAX_EFFECT_PARAM_NAME_LEN = 31 };

// 8-bit pixel: full scale 255.
struct PF_Pixel {
    A_u_char alpha, red, green, blue;
};
// 16-bit pixel: full scale 32768, not 65535.
struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
};
typedef PF_Pixel PF_Pixel8;
typedef PF_Pixel* PF_PixelPtr;

struct PF_Rect {
    A_long left, top, right, bottom;
};

// A layer world: rows of pixels `rowbytes` apart (rows may be padded).
struct PF_LayerDef {
    A_long world_flags;  // PF_WorldFlag_DEEP marks 16 bits per channel
    PF_PixelPtr data;    // top row first; null when no layer is chosen
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    void* platform_ref;
    A_long dephault;  // layer parameter default: 0 = no layer
};
typedef PF_LayerDef PF_EffectWorld;

struct PF_FloatSliderDef {
    double value;  // current value
    float phase;
    A_char value_desc[32];
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dephault;
    A_short precision;  // decimal places shown
    A_short display_flags;
    A_u_long fs_flags;
    float curve_tolerance;
    A_u_char useExponent;
    float exponent;
};

struct PF_PopupDef {
    A_long value;  // 1-based
    A_short num_choices;
    A_short dephault;
    const A_char* namesptr;  // "A|B|C"
};

struct PF_CheckBoxDef {
    A_long value;  // non-zero = on
    A_long dephault;
    const A_char* nameptr;  // label beside the box
};

struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
};

struct PF_AngleDef {
    PF_Fixed value;  // degrees, 16.16
    PF_Fixed dephault;
    PF_Fixed valid_min, valid_max;
};

union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_FloatSliderDef fs_d;
    PF_PopupDef pd;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_AngleDef ad;
};

struct PF_ParamDef {
    union {
        A_long id;  // disk id
        A_long change_flags;
    } uu;
    A_short ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    A_char name[32];
    A_long flags;
    A_long unused;
    PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamList[];

// Callbacks the host offers through PF_InData.
struct PF_InteractCallbacks {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
};

struct PF_ANSICallbacks {
    A_char* (*strcpy)(A_char* dst, const A_char* src);
};

struct PF_UtilCallbacks {
    PF_ANSICallbacks ansi;
};

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    A_long version_major, version_minor;  // host API version
    A_long current_time;
    A_long time_step;
    A_u_long time_scale;
    A_long width, height;
};

struct PF_OutData {
    A_u_long my_version;
    A_char name[32];
    A_long num_params;
    A_long out_flags;
    A_long out_flags2;
    A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
};

// Registration: the host hands PluginDataEntryFunction a handle and this
// callback, which the effect calls once to describe itself.
typedef PF_Err (*PF_PluginDataCB)(void* inPtr, const A_char* inNodeName, const A_char* inMatchName,
                                  const A_char* inCategoryName, const A_char* inEntryPointName,
                                  A_long inType, A_long inAPIVersionMajor, A_long inAPIVersionMinor,
                                  A_long inReservedInfo);

typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);
typedef PF_Err (*PF_PluginDataEntryFunc)(void* inPtr, PF_PluginDataCB inPluginDataCallBackPtr,
                                         void* inSPBasicSuitePtr, const char* inHostName,
                                         const char* inHostVersion);

}  // extern "C"

// Host helper macros, used as the SDK's are.
#define PF_ADD_PARAM(IN_DATA, INDEX, DEF) \
    ((IN_DATA)->inter.add_param((IN_DATA)->effect_ref, (INDEX), (DEF)))
#define PF_STRCPY(DST, SRC) ((in_data)->utils->ansi.strcpy((DST), (SRC)))

#if defined(_WIN32)
#define PF_EXPORT extern "C" __declspec(dllexport)
#else
#define PF_EXPORT extern "C" __attribute__((visibility("default")))
#endif
