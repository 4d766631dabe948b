/*
 * Turns the render command's arguments into RenderOptions and prints the matching usage text. Two
 * tables drive both jobs: kParamOptions ties option names to effect parameters, and kHostOptions
 * lists the host's own settings. ParseRenderOptions starts from the plug-in's default values,
 * sends each argument to SetParamFromText or SetHostOption, and checks how the options fit
 * together once all are read. Limits, choices and defaults of effect parameters come from the
 * loaded plug-in's definitions, so a Plugin must exist before parsing or printing usage;
 * FindPluginOption works without one.
 */
#include "core/render_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/frame_pattern.h"
#include "core/memory_budget.h"
#include "fixed_angle.h"

namespace quellith::host {

// Maps each option name, without its dashes, to a parameter array index. The order here is also
// the order of the usage text.
const ParamOption kParamOptions[] = {
    {PARAM_QUALITY, "quality"},
    {PARAM_STRENGTH, "strength"},
    {PARAM_SCALE, "scale"},
    {PARAM_IOR, "ior"},
    {PARAM_THICKNESS, "thickness"},
    {PARAM_TINT_COLOR, "tint-color"},
    {PARAM_TINT_OPACITY, "tint-opacity"},
    {PARAM_OPACITY, "opacity"},
    {PARAM_SPECULAR_INTENSITY, "specular-intensity"},
    {PARAM_SPECULAR_SOFTNESS, "specular-softness"},
    {PARAM_SPECULAR_EDGE_WIDTH, "edge-width"},
    {PARAM_LIGHT_ANGLE, "light-angle"},
    {PARAM_LIGHT_COLOR, "light-color"},
    {PARAM_HIGHLIGHT_DISTANCE, "highlight-distance"},
    {PARAM_CHROMATIC_AMOUNT, "chromatic-amount"},
    {PARAM_FEATHER, "feather"},
    {PARAM_EDGE_BLUR, "edge-blur"},
    {PARAM_SHADOW_ENABLE, "shadow"},
    {PARAM_SHADOW_OPACITY, "shadow-opacity"},
    {PARAM_SHADOW_DISTANCE, "shadow-distance"},
    {PARAM_SHADOW_SOFTNESS, "shadow-softness"},
};
// Derived from the array, so a new row needs no second edit.
const std::size_t kParamOptionCount = sizeof kParamOptions / sizeof kParamOptions[0];

namespace {

// %g drops trailing zeros, so limits read as "0.5" or "100" in messages and usage text.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Accepts text only if strtod consumes all of it. The first-character test is needed because
// strtod skips leading blanks, and isfinite turns away "inf", "nan" and overflowing input such as
// "1e999".
bool ParseDouble(const std::string& text, double& v) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(v);
}

// Accepts decimal digits with an optional minus; blanks and a leading plus are refused. strtol
// clamps overflowing input to the limits of long, which the range test then rejects. Results stay
// within a billion either way, so callers can narrow them to a 32-bit int.
bool ParseInt(const std::string& text, long& v) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    char* end = nullptr;
    v = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() + text.size() && v > -1000000000L && v < 1000000000L;
}

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps empty parts: "1,,2" gives three parts, and empty text gives one empty part.
// ParseRenderOptions depends on this for colors, where a missing number must fail and not shift
// the others.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        // On the last part, npos minus start is still larger than what remains, and substr cuts it
        // to the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// Looks for the path alone, skipping every other argument without checking it. The first match
// wins, and a trailing "--plugin" with no value is ignored here; ParseRenderOptions is what
// reports it.
std::string FindPluginOption(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size()) return args[i + 1];
        if (args[i].rfind("--plugin=", 0) == 0) return args[i].substr(9);
    }
    return {};
}

// Reads limits and choices from the registered definition and writes only the current value. On
// failure `value` is untouched and `error` names the option as the user typed it.
bool SetParamFromText(const RegisteredParam& param, const std::string& option,
                      const std::string& text, PF_ParamDef& value, std::string& error) {
    const PF_ParamDef& def = param.def;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            double v;
            if (!ParseDouble(text, v)) {
                error = option + " needs a number, not \"" + text + "\"";
                return false;
            }
            const double lo = def.u.fs_d.valid_min, hi = def.u.fs_d.valid_max;
            // Both ends are allowed. ParseDouble has already refused NaN, which would slip through
            // these comparisons.
            if (v < lo || v > hi) {
                error =
                    option + " " + text + " is out of range (" + Num(lo) + " to " + Num(hi) + ")";
                return false;
            }
            value.u.fs_d.value = v;
            return true;
        }
        case PF_Param_POPUP: {
            const std::vector<std::string> choices = Split(param.popupChoices, '|');
            for (std::size_t i = 0; i < choices.size(); ++i) {
                if (Lower(text) == Lower(choices[i])) {
                    // Popup values count from 1: with choices "A|B|C", the text "b" matches at i =
                    // 1 and stores 2.
                    value.u.pd.value = A_long(i + 1);
                    return true;
                }
            }
            error =
                option + " must be one of " + Lower(param.popupChoices) + ", not \"" + text + "\"";
            return false;
        }
        case PF_Param_COLOR: {
            const std::vector<std::string> parts = Split(text, ',');
            long c[3];
            bool ok = parts.size() == 3;
            // The ok test comes first so that parts[i] is not read when fewer than three parts
            // were given, and so that the loop ends at the first bad number.
            for (std::size_t i = 0; ok && i < 3; ++i)
                ok = ParseInt(parts[i], c[i]) && c[i] >= 0 && c[i] <= 255;
            if (!ok) {
                error = option + " needs R,G,B with each from 0 to 255, not \"" + text + "\"";
                return false;
            }
            value.u.cd.value.red = A_u_char(c[0]);
            value.u.cd.value.green = A_u_char(c[1]);
            value.u.cd.value.blue = A_u_char(c[2]);
            // The text carries no alpha, so the color is stored as opaque.
            value.u.cd.value.alpha = 255;
            return true;
        }
        case PF_Param_ANGLE: {
            double deg;
            if (!ParseDouble(text, deg)) {
                error = option + " needs a number of degrees, not \"" + text + "\"";
                return false;
            }
            // The host holds angles as 16.16 fixed-point degrees.
            if (std::fabs(deg) >= 32767.0) {
                error = option + " " + text + " is out of range (-32767 to 32767 degrees)";
                return false;
            }
            // The limit above keeps the result in a signed 32-bit value: 32767 * 65536 is
            // 2147418112, just under 2147483647. An angle of 1.5 degrees is held as 98304.
            value.u.ad.value = FixedFromDegrees(deg);
            return true;
        }
        // Naming the option is what switches the box on; the text is not looked at, as
        // ParseRenderOptions refuses a value for checkboxes.
        case PF_Param_CHECKBOX: value.u.bd.value = 1; return true;
        default: error = option + " sets a parameter this host cannot set"; return false;
    }
}

namespace {

// The options that are not effect parameters, each spelled once: the parser,
// the known-name check and the usage text all read this table.
enum class HostOption {
    Layer,
    Source,
    Out,
    Depth,
    OverSource,
    Frames,
    Jobs,
    PngCompression,
    MaxMemory,
    SkipExisting,
    Plugin,
};

struct HostOptionEntry {
    HostOption id;
    const char* name;   // without the leading "--"
    const char* value;  // the value's form in the usage text; null for a flag
    const char* about;  // "\n" continues on the next usage line
};

// clang-format off
const HostOptionEntry kHostOptions[] = {
    {HostOption::Layer,          "layer",           "PATH",  "the image whose alpha shapes the glass (sets the output size)"},
    {HostOption::Source,         "source",          "PATH",  "the Source Layer seen through the glass (any size);\n"
                                                             "without it the layer passes through unchanged"},
    {HostOption::Out,            "out",             "PATH",  "the output image (.png, .tif, ...; written atomically)"},
    {HostOption::Depth,          "depth",           "8|16",  "bits per channel (default: the layer file's own)"},
    {HostOption::OverSource,     "over-source",     nullptr, "write the frame over the source resized to the output"},
    {HostOption::Frames,         "frames",          "A-B",   "render frames A to B; paths hold a frame number (%04d)"},
    {HostOption::Jobs,           "jobs",            "N",     "frames rendered at once (default: one per core,\n"
                                                             "fewer when memory is short)"},
    {HostOption::PngCompression, "png-compression", "0-9",   "zlib level of PNG output (default 1: fast;\n"
                                                             "6 to 9: smaller files, slower)"},
    {HostOption::MaxMemory,      "max-memory",      "SIZE",  "refuse frames that need more (512M, 4G, ...;\n"
                                                             "default: the memory available)"},
    {HostOption::SkipExisting,   "skip-existing",   nullptr, "leave frames whose output file exists (safe to rerun)"},
    {HostOption::Plugin,         "plugin",          "PATH",  "the effect library (default: the one built beside quellith)"},
};
// clang-format on

const HostOptionEntry* FindHostOption(const std::string& name) {
    for (const HostOptionEntry& o : kHostOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// A whole-number option within lo..hi; false with the option's reason otherwise.
bool SetWholeNumber(const char* name, const std::string& text, long lo, long hi, int& value,
                    std::string& error) {
    // ParseInt's own bounds make the later cast to int lossless, and `value` keeps its default
    // when the text is refused.
    long n;
    if (!ParseInt(text, n) || n < lo || n > hi) {
        error = std::string("--") + name + " needs a whole number from " + std::to_string(lo) +
                " to " + std::to_string(hi) + ", not \"" + text + "\"";
        return false;
    }
    value = int(n);
    return true;
}

// Sets one host option from its text. False with a reason.
bool SetHostOption(HostOption id, const std::string& text, RenderOptions& options,
                   std::string& error) {
    // For the two flags the text is empty and ignored. A repeated option overwrites the earlier
    // setting.
    switch (id) {
        case HostOption::Layer: options.layer = text; return true;
        case HostOption::Source: options.source = text; return true;
        case HostOption::Out: options.out = text; return true;
        case HostOption::Plugin: options.plugin = text; return true;
        case HostOption::OverSource: options.overSource = true; return true;
        case HostOption::SkipExisting: options.skipExisting = true; return true;
        case HostOption::Depth:
            if (text != "8" && text != "16") {
                error = "--depth must be 8 or 16, not \"" + text + "\"";
                return false;
            }
            options.depth = text == "8" ? 8 : 16;
            return true;
        case HostOption::Jobs: return SetWholeNumber("jobs", text, 1, 1024, options.jobs, error);
        case HostOption::PngCompression:
            return SetWholeNumber("png-compression", text, 0, 9, options.pngCompression, error);
        case HostOption::MaxMemory:
            if (!ParseMemorySize(text, options.maxMemory)) {
                error = "--max-memory needs a size such as 512M or 4G, not \"" + text + "\"";
                return false;
            }
            return true;
        case HostOption::Frames: {
            // The search starts at the second character so that a leading minus counts as a sign:
            // "-3-5" splits into -3 and 5 and fails the a < 0 test, while "1-10" gives 1 and 10.
            const std::size_t dash = text.find('-', 1);
            long a, b;
            if (dash == std::string::npos || !ParseInt(text.substr(0, dash), a) ||
                !ParseInt(text.substr(dash + 1), b) || a < 0 || b < a) {
                error = "--frames needs A-B with 0 <= A <= B, not \"" + text + "\"";
                return false;
            }
            options.haveFrames = true;
            options.firstFrame = int(a);
            options.lastFrame = int(b);
            return true;
        }
    }
    // Every HostOption returns inside the switch, so only a value outside the enum gets here.
    return false;
}

}  // namespace

// Goes through the arguments once, left to right, and stops at the first error. `options` may be
// partly filled when this returns false, so callers should use only `error` then.
bool ParseRenderOptions(const Plugin& plugin, const std::vector<std::string>& args,
                        RenderOptions& options, std::string& error) {
    options.values = DefaultParamValues(plugin);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "-h" || arg == "--help") {
            // Returns success before the required options are checked, so a caller must look at
            // `help` before using the rest. Arguments ahead of it have already been parsed and can
            // still fail.
            options.help = true;
            return true;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + arg + "\"";
            return false;
        }
        std::string name = arg.substr(2), text;
        bool hasInlineValue = false;
        // Splits at the first '=' only, so "--out=a=b.png" sets out to "a=b.png".
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            text = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasInlineValue = true;
        }
        const std::string option = "--" + name;

        // Find what the option sets, and whether it takes a value.
        const RegisteredParam* param = nullptr;
        int paramIndex = 0;
        for (const ParamOption& o : kParamOptions) {
            if (name == o.name) {
                paramIndex = o.index;
                param = plugin.Param(o.index);
                // The table names a parameter that this plug-in did not register. Stopping here
                // also keeps paramIndex within options.values, which has one slot per registered
                // parameter plus the input layer.
                if (!param) {
                    error =
                        option + ": the plug-in registered no parameter " + std::to_string(o.index);
                    return false;
                }
            }
        }
        // Effect parameters are looked up first. Past the check below exactly one of param and
        // host is set, which the conditional expressions rely on.
        const HostOptionEntry* host = param ? nullptr : FindHostOption(name);
        if (!param && !host) {
            error = "unknown option " + option;
            return false;
        }
        const bool isFlag =
            host ? host->value == nullptr : param->def.param_type == PF_Param_CHECKBOX;
        if (isFlag) {
            // Catches "--shadow=0", which would otherwise switch the shadow on.
            if (hasInlineValue) {
                error = option + " takes no value";
                return false;
            }
        } else if (!hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = option + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even with a leading dash, so "--light-angle
            // -30" works.
            text = args[++i];
        }

        const bool set = param ? SetParamFromText(*param, option, text,
                                                  options.values[std::size_t(paramIndex)], error)
                               : SetHostOption(host->id, text, options, error);
        if (!set) return false;
    }
    // Checks that involve several options wait until the loop ends, because the options may come
    // in any order.
    if (options.layer.empty()) {
        error = "--layer is required";
        return false;
    }
    if (options.out.empty()) {
        error = "--out is required";
        return false;
    }
    if (options.overSource && options.source.empty()) {
        error = "--over-source needs --source";
        return false;
    }
    if (options.haveFrames) {
        // Only --out must hold a frame number when a range is given; --layer and --source are not
        // checked for one.
        if (!HasFramePattern(options.out)) {
            error = "--frames needs a frame number in --out, such as out_%04d.png";
            return false;
        }
        // Guards the formatting: distinct frames must land in distinct files.
        if (options.lastFrame > options.firstFrame &&
            FramePath(options.out, options.firstFrame) ==
                FramePath(options.out, options.firstFrame + 1)) {
            error = "\"" + options.out + "\" would write two frames to one file";
            return false;
        }
    } else {
        for (const std::string* p : {&options.layer, &options.source, &options.out}) {
            if (HasFramePattern(*p)) {
                error = "\"" + *p + "\" holds a frame number; give --frames A-B";
                return false;
            }
        }
    }
    return true;
}

// Builds the text from the same tables the parser reads, so a new table row appears here without
// further work. Effect limits and defaults are read from the loaded plug-in.
std::string RenderUsage(const Plugin& plugin) {
    std::string text =
        "usage: quellith render --layer SHAPE [--source BACKGROUND] --out OUT [options]\n"
        "\n";
    for (const HostOptionEntry& o : kHostOptions) {
        const std::string form =
            std::string("--") + o.name + (o.value ? " " : "") + (o.value ? o.value : "");
        std::string about = o.about;
        // Continuation lines are indented by 24 spaces to meet the column set below: 2 leading, 21
        // for the option and 1 after it. The search resumes past the handled break, so each is
        // indented once.
        for (std::size_t at = about.find('\n'); at != std::string::npos;
             at = about.find('\n', at + 1))
            about.insert(at + 1, 24, ' ');
        char line[96];
        // Only the option's form goes through the fixed buffer; the description is appended as a
        // string and can be of any length.
        std::snprintf(line, sizeof line, "  %-21s ", form.c_str());
        text += line + about + "\n";
    }
    text += "\nEffect parameters (unset ones take the registered default):\n";
    for (std::size_t i = 0; i < kParamOptionCount; ++i) {
        const RegisteredParam* p = plugin.Param(kParamOptions[i].index);
        // A parameter the plug-in lacks is left out here, whereas ParseRenderOptions reports an
        // error when its option is used.
        if (!p) continue;
        const PF_ParamDef& d = p->def;
        std::string form = std::string("--") + kParamOptions[i].name, about;
        switch (d.param_type) {
            case PF_Param_FLOAT_SLIDER:
                form += " V";
                about = Num(d.u.fs_d.valid_min) + " to " + Num(d.u.fs_d.valid_max) + ", default " +
                        Num(d.u.fs_d.dephault);
                break;
            case PF_Param_POPUP: {
                form += " " + Lower(p->popupChoices);
                const std::vector<std::string> c = Split(p->popupChoices, '|');
                // The default counts from 1, so 2 selects c[1]. A default outside the list leaves
                // the description empty instead of reading past the choices.
                if (d.u.pd.dephault >= 1 && std::size_t(d.u.pd.dephault) <= c.size())
                    about = "default " + Lower(c[std::size_t(d.u.pd.dephault) - 1]);
                break;
            }
            case PF_Param_COLOR:
                form += " R,G,B";
                about = "0 to 255 each, default " + std::to_string(d.u.cd.dephault.red) + "," +
                        std::to_string(d.u.cd.dephault.green) + "," +
                        std::to_string(d.u.cd.dephault.blue);
                break;
            case PF_Param_ANGLE:
                form += " DEG";
                about = "degrees, default " + Num(DegreesFromFixed(d.u.ad.dephault));
                break;
            case PF_Param_CHECKBOX:
                about =
                    std::string("turns it on (default ") + (d.u.bd.dephault ? "on" : "off") + ")";
                break;
            default: break;
        }
        // Name the parameter with its group, since some names repeat.
        std::string group;
        // Walks back to the nearest group marker. A start marker means the parameter lies in that
        // group; an end marker means the group before it has closed, so no group name is printed.
        for (int g = kParamOptions[i].index - 1; g >= 1; --g) {
            const RegisteredParam* gp = plugin.Param(g);
            if (gp && gp->def.param_type == PF_Param_GROUP_END) break;
            if (gp && gp->def.param_type == PF_Param_GROUP_START) {
                group = std::string(gp->def.name) + " / ";
                break;
            }
        }
        char line[256];
        // d.name can be printed with %s because AddParam ended it with a zero byte.
        std::snprintf(line, sizeof line, "  %-26s %s\"%s\": %s\n", form.c_str(), group.c_str(),
                      d.name, about.c_str());
        text += line;
    }
    return text;
}

}  // namespace quellith::host
