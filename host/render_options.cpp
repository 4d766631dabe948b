/*
 * Turns command-line words into RenderOptions, puts frame numbers into paths and builds the help
 * text. One table ties option names to parameter indices; the parser and the help text look each
 * index up in the plug-in for its type, range and default, so those are not repeated here. Parsing
 * starts from the plug-in's defaults and applies arguments in order, then checks the rules that
 * span several options. The first error ends it with a message, and the options may by then be
 * partly filled.
 */
#include "render_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quellith::host {

// Names are without dashes, and the row order is the order in the help text. A name must not
// repeat a fixed option such as depth, because the parser tries parameters before those and the
// fixed option would no longer be reached.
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
const std::size_t kParamOptionCount = sizeof kParamOptions / sizeof kParamOptions[0];

namespace {

// %g keeps six significant digits and drops trailing zeros, so 100.0 prints as 100 and 0.50 as
// 0.5.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Accepts a finite number that fills the whole text. A leading space is refused by hand because
// strtod would skip it; "5px" fails because parsing stops before the end, and "inf", "nan" and an
// overflowing "1e999" fail isfinite.
bool ParseDouble(const std::string& text, double& v) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(v);
}

// Accepts a decimal whole number that fills the text, with an optional minus but no plus or
// leading space. A lone "-" fails because strtol then consumes nothing.
bool ParseInt(const std::string& text, long& v) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    char* end = nullptr;
    v = std::strtol(text.c_str(), &end, 10);
    // The limits let callers cast the result to int. They also catch overflow, since strtol then
    // returns the largest or smallest long, which lies outside them even where long has 32 bits.
    return end == text.c_str() + text.size() && v > -1000000000L && v < 1000000000L;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps empty parts, so "1,,3" gives three parts and an empty text gives one; callers that count
// parts rely on this.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        // For the last part `at` is npos, and the huge length that results is cut by substr to the
        // end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Position of the frame-number directive in `path`: [start, end) of "%...d",
// or start = npos when there is none.
void FindDirective(const std::string& path, std::size_t& start, std::size_t& end) {
    start = std::string::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        // %% stands for a plain percent sign. Both characters are stepped over, so the second
        // cannot open a directive and "%%04d" holds none.
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
        // FramePath hands this text to snprintf as its format, so just % with up to two digits and
        // d may pass; "%s" or "%ld" must not match. In "out_%04d.png" the % is at 4 and the d at
        // 7, giving start 4 and end 8.
        if (j < path.size() && path[j] == 'd' && j - i - 1 <= 2) {
            start = i;
            end = j + 1;
            return;
        }
    }
}

}  // namespace

bool HasFramePattern(const std::string& path) {
    std::size_t start, end;
    FindDirective(path, start, end);
    return start != std::string::npos;
}

// Puts the frame number in the first directive and turns %% into %: for frame 7, "a%%_%04d.png"
// becomes "a%_0007.png". A second directive is copied as it stands.
std::string FramePath(const std::string& path, int frame) {
    std::size_t start, end;
    FindDirective(path, start, end);
    std::string result;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // With no directive `start` is npos, which i never reaches, so the unset `end` is not
        // read.
        if (i == start) {
            const std::string spec = path.substr(start, end - start);
            char buf[48];
            std::snprintf(buf, sizeof buf, spec.c_str(), frame);
            result += buf;
            // The loop's own ++i then lands on the first character after the directive.
            i = end - 1;
        } else if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            result += path[i];
        }
    }
    return result;
}

// Needs no Plugin, unlike ParseRenderOptions, so it can run before one is loaded. It accepts both
// "--plugin PATH" and "--plugin=PATH" (the prefix is 9 characters) and returns an empty string
// when neither is found.
std::string FindPluginOption(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size()) return args[i + 1];
        if (args[i].rfind("--plugin=", 0) == 0) return args[i].substr(9);
    }
    return {};
}

// Reads `text` by the type, range or choices the plug-in registered for the parameter. `value` is
// changed only on success; on failure `error` names the option as typed, dashes included.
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
            if (v < lo || v > hi) {
                error =
                    option + " " + text + " is out of range (" + Num(lo) + " to " + Num(hi) + ")";
                return false;
            }
            value.u.fs_d.value = v;
            return true;
        }
        case PF_Param_POPUP: {
            // Popup values count from 1, so with choices "Low|High" the text "high" matches at i =
            // 1 and stores 2. Case is ignored on both sides.
            const std::vector<std::string> choices = Split(param.popupChoices, '|');
            for (std::size_t i = 0; i < choices.size(); ++i) {
                if (Lower(text) == Lower(choices[i])) {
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
            // The size is checked before parts[i] is read, and the loop stops at the first bad
            // part, so c is used below only when all three numbers were set.
            bool ok = parts.size() == 3;
            for (std::size_t i = 0; ok && i < 3; ++i)
                ok = ParseInt(parts[i], c[i]) && c[i] >= 0 && c[i] <= 255;
            if (!ok) {
                error = option + " needs R,G,B with each from 0 to 255, not \"" + text + "\"";
                return false;
            }
            value.u.cd.value.red = A_u_char(c[0]);
            value.u.cd.value.green = A_u_char(c[1]);
            value.u.cd.value.blue = A_u_char(c[2]);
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
            // 45.5 degrees becomes 45.5 * 65536 = 2981888. The bound above keeps the product under
            // 2147418112 in size, which fits a signed 32-bit value.
            value.u.ad.value = PF_Fixed(std::lround(deg * 65536.0));
            return true;
        }
        // The text is not looked at: ParseRenderOptions treats a checkbox as a flag, refuses a
        // value for it and passes an empty text.
        case PF_Param_CHECKBOX: value.u.bd.value = 1; return true;
        default: error = option + " sets a parameter this host cannot set"; return false;
    }
}

// Each pass of the loop handles one option, written "--name=value" or "--name value". A repeated
// option keeps its last value.
bool ParseRenderOptions(const Plugin& plugin, const std::vector<std::string>& args,
                        RenderOptions& options, std::string& error) {
    // Must come before the loop, which overwrites single entries by parameter index; parameters
    // not given keep these defaults.
    options.values = DefaultParamValues(plugin);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Help returns true at once, before the required options are checked, so the caller must
        // test `help` before using the paths.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return true;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + arg + "\"";
            return false;
        }
        std::string name = arg.substr(2), text;
        bool hasInlineValue = false;
        // Splits at the first '=', so a value may hold more of them: "--layer=a=b.png" gives the
        // path "a=b.png".
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            text = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasInlineValue = true;
        }
        const std::string option = "--" + name;
        if (name == "skip-existing") {
            if (hasInlineValue) {
                error = option + " takes no value";
                return false;
            }
            options.skipExisting = true;
            continue;
        }

        // Find what the option sets, and whether it takes a value.
        const RegisteredParam* param = nullptr;
        int paramIndex = 0;
        for (const ParamOption& o : kParamOptions) {
            if (name == o.name) {
                paramIndex = o.index;
                param = plugin.Param(o.index);
                // The name is in the table but this plug-in has no such parameter, which gets its
                // own message rather than "unknown option".
                if (!param) {
                    error =
                        option + ": the plug-in registered no parameter " + std::to_string(o.index);
                    return false;
                }
            }
        }
        const bool isFlag =
            name == "over-source" || (param && param->def.param_type == PF_Param_CHECKBOX);
        // Keep this list in step with the branches below: a name added here without a branch would
        // be accepted and do nothing.
        const bool known = param || isFlag || name == "layer" || name == "source" ||
                           name == "out" || name == "plugin" || name == "depth" ||
                           name == "frames" || name == "jobs";
        if (!known) {
            error = "unknown option " + option;
            return false;
        }
        if (isFlag) {
            if (hasInlineValue) {
                error = option + " takes no value";
                return false;
            }
        } else if (!hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = option + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so a negative number works as in
            // "--light-angle -30". The ++i keeps the loop from reading it again as an option.
            text = args[++i];
        }

        if (param) {
            if (!SetParamFromText(*param, option, text, options.values[std::size_t(paramIndex)],
                                  error))
                return false;
        } else if (name == "over-source") {
            options.overSource = true;
        } else if (name == "layer") {
            options.layer = text;
        } else if (name == "source") {
            options.source = text;
        } else if (name == "out") {
            options.out = text;
        } else if (name == "plugin") {
            options.plugin = text;
        } else if (name == "depth") {
            if (text != "8" && text != "16") {
                error = "--depth must be 8 or 16, not \"" + text + "\"";
                return false;
            }
            options.depth = text == "8" ? 8 : 16;
        } else if (name == "jobs") {
            long n;
            if (!ParseInt(text, n) || n < 1 || n > 1024) {
                error = "--jobs needs a whole number from 1 to 1024, not \"" + text + "\"";
                return false;
            }
            options.jobs = int(n);
        } else if (name == "frames") {
            // The search starts at 1 so that a leading minus belongs to A and is then refused as
            // negative. "10-20" splits at 2 into 10 and 20; "5--3" gives B = -3, which is below A.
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
        }
    }
    // These checks wait until all arguments are read, so the order of options does not matter.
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
        // Without a number in --out each frame would write the same file. The layer and source
        // need none, since one still may serve all frames.
        if (!HasFramePattern(options.out)) {
            error = "--frames needs a frame number in --out, such as out_%04d.png";
            return false;
        }
    } else {
        // A single frame uses its paths literally, so a directive here most likely means --frames
        // was forgotten. An empty source holds no directive and passes.
        for (const std::string* p : {&options.layer, &options.source, &options.out}) {
            if (HasFramePattern(*p)) {
                error = "\"" + *p + "\" holds a frame number; give --frames A-B";
                return false;
            }
        }
    }
    return true;
}

std::string RenderUsage(const Plugin& plugin) {
    std::string text =
        "usage: quellith render --layer SHAPE [--source BACKGROUND] --out OUT [options]\n"
        "\n"
        "  --layer PATH          the image whose alpha shapes the glass (sets the output size)\n"
        "  --source PATH         the Source Layer seen through the glass (any size);\n"
        "                        without it the layer passes through unchanged\n"
        "  --out PATH            the output image (.png, .tif; written atomically)\n"
        "  --depth 8|16          bits per channel (default: the layer file's own)\n"
        "  --over-source         write the frame over the source resized to the output\n"
        "  --frames A-B          render frames A to B; paths hold a frame number (%04d)\n"
        "  --jobs N              frames rendered at once (default: one per core)\n"
        "  --skip-existing       leave frames whose output file exists (safe to rerun)\n"
        "  --plugin PATH         the effect library (default: the one built beside quellith)\n"
        "\n"
        "Effect parameters (unset ones take the registered default):\n";
    for (std::size_t i = 0; i < kParamOptionCount; ++i) {
        const RegisteredParam* p = plugin.Param(kParamOptions[i].index);
        // A parameter this plug-in did not register is left out of the help.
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
                // The default counts from 1, so it is checked against the list before 1 is taken
                // off; one outside the list leaves the description empty.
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
                // Turns 16.16 fixed point back into degrees: 2949120 / 65536.0 prints as 45.
                about = "degrees, default " + Num(d.u.ad.dephault / 65536.0);
                break;
            case PF_Param_CHECKBOX:
                about =
                    std::string("turns it on (default ") + (d.u.bd.dephault ? "on" : "off") + ")";
                break;
            default: break;
        }
        // Name the parameter with its group, since some names repeat.
        std::string group;
        // Walks back to the nearest group marker. With a group starting at 5 and ending at 9,
        // parameter 7 meets the start and takes its name, while parameter 10 meets the end first
        // and gets no group.
        for (int g = kParamOptions[i].index - 1; g >= 1; --g) {
            const RegisteredParam* gp = plugin.Param(g);
            if (gp && gp->def.param_type == PF_Param_GROUP_END) break;
            if (gp && gp->def.param_type == PF_Param_GROUP_START) {
                group = std::string(gp->def.name) + " / ";
                break;
            }
        }
        char line[256];
        // Pads the option to 26 columns so the descriptions line up; a longer one pushes its own
        // description right.
        std::snprintf(line, sizeof line, "  %-26s %s\"%s\": %s\n", form.c_str(), group.c_str(),
                      d.name, about.c_str());
        text += line;
    }
    return text;
}

}  // namespace quellith::host
