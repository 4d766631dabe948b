// Describes the frei0r plug-ins' parameters from the same tables the
// plug-ins report them from:
//   quellith_frei0r_describe kdenlive-transition FILE   Kdenlive's composition description
//   quellith_frei0r_describe kdenlive-effect FILE       Kdenlive's effect description (panel)
//   quellith_frei0r_describe markdown                   the documentation's parameter table
//   quellith_frei0r_describe json                       for the tests
#include <cstdio>
#include <fstream>
#include <string>

#include "core/render_options.h"
#include "linked_effect.h"
#include "panel_params.h"

using namespace quellith::frei0r;

namespace {

// Nine significant digits at most and no trailing zeros: 0.5 prints as 0.5, 1000 as 1000, a third
// as 0.333333333. Sign, digits, point and exponent fit well within the 32 bytes. All three output
// formats print their fractions and ranges through here, so the same value reads the same in each.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Works on one character at a time, so the ampersand of an escape just written is never escaped
// again. The apostrophe is left alone, which is enough as long as attributes are written in double
// quotes. Other bytes, UTF-8 included, pass as they are.
std::string Xml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Adds the surrounding quotes itself, so callers must not. Only the quote and the backslash are
// escaped; the text must therefore hold no control characters such as line breaks.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The mask keeps the value to two digits, which with the terminator fit the buffer; the leading
// zero keeps each colour channel at a fixed width, so 10 gives 0a.
std::string Hex2(int v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
    return buf;
}

// One <parameter> of a Kdenlive description. MLT's frei0r module takes a
// parameter by its index as well as by its name; the index is safe from
// names with spaces and brackets.
std::string KdenliveParam(int index, const MappedParam& p, const PF_ParamDef& value,
                          const char* animated) {
    const std::string name = std::to_string(index);
    std::string x;
    switch (p.kind) {
        case MapKind::kSlider:
        case MapKind::kAngle: {
            // Kdenlive shows MLT's value x factor + offset.
            x = std::string("    <parameter type=\"") + animated + "\" name=\"" + name +
                "\" default=\"" + Num(p.defaultFraction) + "\" min=\"" + Num(p.lo) + "\" max=\"" +
                Num(p.hi) + "\" factor=\"" + Num(p.hi - p.lo) + "\" offset=\"" + Num(p.lo) + "\"" +
                (p.kind == MapKind::kAngle ? " suffix=\"°\"" : "") + ">\n";
            break;
        }
        case MapKind::kPopup: {
            std::string list, display;
            const std::size_t n = p.items.size();
            for (std::size_t i = 0; i < n; ++i) {
                // The choices are spread evenly over 0 to 1: three items get 0, 0.5 and 1. A
                // single item gets 0, since the division would otherwise be 0 by 0. Values are
                // joined by semicolons and names by commas, in the same order, because they are
                // matched by position.
                list += (i ? ";" : "") + Num(n > 1 ? double(i) / double(n - 1) : 0.0);
                display += (i ? "," : "") + p.items[i];
            }
            x = "    <parameter type=\"list\" name=\"" + name + "\" default=\"" +
                Num(p.defaultFraction) + "\" paramlist=\"" + list + "\">\n" +
                "        <paramlistdisplay>" + Xml(display) + "</paramlistdisplay>\n";
            break;
        }
        case MapKind::kCheckbox:
            x = "    <parameter type=\"bool\" name=\"" + name + "\" default=\"" +
                Num(p.defaultFraction) + "\">\n";
            break;
        case MapKind::kColor: {
            // One fraction cannot carry three channels, so the default comes from the effect's own
            // record. Red 255, green 128, blue 0 gives 0xff8000ff; the last two digits are fixed
            // at ff and the record's alpha is not read.
            const PF_Pixel& c = value.u.cd.value;
            x = "    <parameter type=\"color\" name=\"" + name + "\" default=\"0x" + Hex2(c.red) +
                Hex2(c.green) + Hex2(c.blue) + "ff\">\n";
            break;
        }
    }
    // Each case above leaves its parameter element open; the name and the closing tag are added
    // here for all kinds.
    return x + "        <name>" + Xml(p.name) + "</name>\n    </parameter>\n";
}

// Builds the whole description in memory and writes it in one go, replacing a file already at the
// path. The result becomes the exit code in main.
bool Kdenlive(const LinkedEffect& effect, bool panel, const std::string& path) {
    const std::string tag = panel ? "effect" : "transition";
    // Must match the name each plug-in reports in f0r_get_plugin_info: a fixed one for the panel,
    // the lower-cased registered name for the mixer.
    const std::string service = panel ? "frei0r.quellith_panel" : "frei0r." + effect.name;
    std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n<" + tag + " tag=\"" + service +
                    "\" id=\"" + service + "\">\n";
    x += panel ? "    <name>Quellith Glass Panel</name>\n"
                 "    <description>A glass panel over the clip: the alpha of a PNG file or a "
                 "rounded rectangle</description>\n"
               : "    <name>Quellith Glass</name>\n"
                 "    <description>Glass outlined by the upper clip's alpha, refracting the "
                 "video below</description>\n";
    x += "    <author>" + Xml(effect.author) + "</author>\n";
    // Runs on through both loops, because the panel plug-in numbers the effect's parameters after
    // its own: the first effect parameter is 6 in the panel and 0 in the transition.
    int index = 0;
    if (panel) {
        for (; index < kPanelParamCount; ++index) {
            const PanelParamInfo& p = kPanelParams[index];
            const std::string name = std::to_string(index);
            if (p.info.type == F0R_PARAM_STRING) {
                x += "    <parameter type=\"url\" name=\"" + name + "\" filter=\"*.png\">\n";
            } else {
                // PanelField returns a pointer into this local rectangle, so it is read at once.
                // It is null only for the shape file, which the branch above has taken.
                RoundedRectangle defaults;
                const double d = *PanelField(defaults, index);
                // Turns the default from the rectangle's units into a fraction: a radius of 40 in
                // 0 to 1000 becomes 0.04. No offset is written because each range in kPanelParams
                // starts at 0; a range starting elsewhere would need one, as in KdenliveParam.
                x += "    <parameter type=\"animated\" name=\"" + name + "\" default=\"" +
                     Num((d - p.lo) / (p.hi - p.lo)) + "\" min=\"" + Num(p.lo) + "\" max=\"" +
                     Num(p.hi) + "\" factor=\"" + Num(p.hi - p.lo) + "\"" +
                     (p.unit[0] ? std::string(" suffix=\"") + p.unit + "\"" : "") + ">\n";
            }
            // These names are fixed in kPanelParams and hold no character that XML reserves, so
            // they skip Xml; a new name with an ampersand would have to go through it.
            x += std::string("        <name>") + p.info.name + "</name>\n    </parameter>\n";
        }
    }
    // The records are looked up by effectIndex, the effect's own numbering, and not by the
    // position in params().
    const std::vector<PF_ParamDef> defaults = quellith::host::DefaultParamValues(*effect.plugin);
    for (const MappedParam& p : effect.params.params())
        x += KdenliveParam(index++, p, defaults[std::size_t(p.effectIndex)],
                           panel ? "animated" : "simplekeyframe");
    x += "</" + tag + ">\n";
    // Binary mode keeps line ends as plain newlines on Windows too.
    std::ofstream out(path, std::ios::binary);
    out << x;
    // Closing flushes what is still buffered, so a full disk may show only now; the state is
    // tested after it. A failed open also leaves the stream in the failed state, so this one test
    // covers both.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The default case stands for frei0r's remaining type, the position.
const char* TypeName(int type) {
    switch (type) {
        case F0R_PARAM_BOOL: return "bool";
        case F0R_PARAM_DOUBLE: return "double";
        case F0R_PARAM_COLOR: return "color";
        case F0R_PARAM_STRING: return "string";
        default: return "position";
    }
}

std::string Meaning(const MappedParam& p) {
    switch (p.kind) {
        case MapKind::kSlider: return Num(p.lo) + " … " + Num(p.hi);
        case MapKind::kAngle: return Num(p.lo) + "° … " + Num(p.hi) + "°";
        case MapKind::kPopup: {
            std::string text;
            // Same spacing as the list in KdenliveParam, so the table and the Kdenlive description
            // give the same number for a choice; three items read as 0, 0.5 and 1, each followed
            // by its name.
            const std::size_t n = p.items.size();
            for (std::size_t i = 0; i < n; ++i)
                text += (i ? ", " : "") + Num(n > 1 ? double(i) / double(n - 1) : 0.0) + " " +
                        p.items[i];
            return text;
        }
        case MapKind::kCheckbox: return "< 0.5 off, ≥ 0.5 on";
        case MapKind::kColor: return "red, green, blue 0 … 1 (× 255)";
    }
    return {};
}

// One table serves both plug-ins. The panel's own rows leave the Mixer column empty; the effect's
// rows carry both indices, the panel's being the mixer's plus kPanelParamCount.
void Markdown(const LinkedEffect& effect) {
    std::printf(
        "| Mixer | Panel | Name | Type | 0 … 1 stands for | Default |\n"
        "|---|---|---|---|---|---|\n");
    for (int i = 0; i < kPanelParamCount; ++i) {
        const PanelParamInfo& p = kPanelParams[i];
        RoundedRectangle defaults;
        const double* d = PanelField(defaults, i);
        // The strings made here are temporaries that live until printf returns, so their c_str()
        // pointers are good only inside this call. A null d marks the shape file, whose range is 0
        // to 0 and must not be divided by.
        std::printf("| | %d | %s | %s | %s | %s |\n", i, p.info.name, TypeName(p.info.type),
                    p.info.type == F0R_PARAM_STRING
                        ? "a PNG path; empty: the rounded rectangle"
                        : (Num(p.lo) + " … " + Num(p.hi) + (p.unit[0] ? p.unit : "") +
                           (i == kCentreX || i == kPanelWidth    ? " of the width"
                            : i == kCentreY || i == kPanelHeight ? " of the height"
                                                                 : ""))
                              .c_str(),
                    d ? Num((*d - p.lo) / (p.hi - p.lo)).c_str() : "empty");
    }
    const std::vector<PF_ParamDef> defaults = quellith::host::DefaultParamValues(*effect.plugin);
    int i = 0;
    for (const MappedParam& p : effect.params.params()) {
        // Starts as the host's fraction; sliders, angles and popups add the effect's value in
        // brackets, a colour replaces it with its channels, and a checkbox keeps it alone.
        std::string dflt = Num(p.defaultFraction);
        if (p.kind == MapKind::kColor) {
            const PF_Pixel& c = defaults[std::size_t(p.effectIndex)].u.cd.value;
            dflt = std::to_string(c.red) + "," + std::to_string(c.green) + "," +
                   std::to_string(c.blue) + " (/ 255)";
        } else if (p.kind == MapKind::kPopup) {
            // EffectValue counts a popup's choices from 1, the item list from 0, hence the
            // subtraction: choice 2 names items[1].
            dflt +=
                " (" + p.items[std::size_t(ParamMap::EffectValue(p, p.defaultFraction)) - 1] + ")";
        } else if (p.kind != MapKind::kCheckbox) {
            dflt += " (" + Num(ParamMap::EffectValue(p, p.defaultFraction)) + ")";
        }
        std::printf("| %d | %d | %s | %s | %s | %s |\n", i, i + kPanelParamCount, p.name.c_str(),
                    TypeName(p.frei0rType), Meaning(p).c_str(), dflt.c_str());
        ++i;
    }
}

void JsonOut(const LinkedEffect& effect) {
    const std::vector<PF_ParamDef> defaults = quellith::host::DefaultParamValues(*effect.plugin);
    std::printf("{\"panelParams\": %d, \"params\": [\n", int(kPanelParamCount));
    bool first = true;
    for (const MappedParam& p : effect.params.params()) {
        std::string option;
        // Finds the option name tied to the same effect parameter; without a match the JSON holds
        // an empty string, not null.
        for (std::size_t o = 0; o < quellith::host::kParamOptionCount; ++o)
            if (int(quellith::host::kParamOptions[o].index) == p.effectIndex)
                option = quellith::host::kParamOptions[o].name;
        std::string items;
        for (std::size_t i = 0; i < p.items.size(); ++i) items += (i ? "," : "") + Json(p.items[i]);
        // The separator goes before each entry but the first, which leaves no trailing comma.
        // Names and options arrive already quoted by Json.
        std::printf(
            "%s{\"name\": %s, \"type\": \"%s\", \"effectIndex\": %d, \"option\": %s, "
            "\"lo\": %s, \"hi\": %s, \"items\": [%s], \"default\": %s}",
            first ? "" : ",\n", Json(p.name).c_str(), TypeName(p.frei0rType), p.effectIndex,
            Json(option).c_str(), Num(p.lo).c_str(), Num(p.hi).c_str(), items.c_str(),
            Num(p.defaultFraction).c_str());
        first = false;
    }
    std::printf("\n]}\n");
}

}  // namespace

// Exits with 0 on success, 1 when the effect cannot be loaded or the file not written, and 2 on
// wrong arguments. The effect is loaded first, so a load failure wins over a usage error.
int main(int argc, char** argv) {
    const LinkedEffect* effect = TheEffect();
    if (!effect) return 1;
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "kdenlive-transition" || mode == "kdenlive-effect") && argc == 3)
        return Kdenlive(*effect, mode == "kdenlive-effect", argv[2]) ? 0 : 1;
    if (mode == "markdown" && argc == 2) {
        Markdown(*effect);
        return 0;
    }
    if (mode == "json" && argc == 2) {
        JsonOut(*effect);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: quellith_frei0r_describe kdenlive-transition FILE | kdenlive-effect FILE "
                 "| markdown | json\n");
    return 2;
}
