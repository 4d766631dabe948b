/*
 * Turns what a loaded plug-in reports about itself into one string for the caller to print.
 * InfoText appends the sections in order, with short numeric parts made by Format and one table
 * line per parameter by ParamRow. On Windows a property list follows, and a failure to read it
 * becomes a line of the report, so the rest still comes out.
 */
#include "cli/info.h"

#include <cstdarg>
#include <cstdio>

#include "fixed_angle.h"

namespace quellith::host {

namespace {

// The attribute makes GCC and Clang check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    // Text beyond 511 characters is cut, so strings that may be long, such as paths and popup
    // choices, are appended by the callers and not passed through here.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The longest name, "float slider", has 12 characters, the width of the type column in ParamRow
// and in the table's header; a longer one would push the later columns out of line.
const char* TypeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "color";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "float slider";
        case PF_Param_GROUP_START: return "group start";
        case PF_Param_GROUP_END: return "group end";
        default: return "other";
    }
}

// The cast makes the argument match %lX whatever width A_u_long has.
std::string Hex(A_u_long v) { return Format("0x%08lX", static_cast<unsigned long>(v)); }

std::string ParamRow(int index, const RegisteredParam& p) {
    const PF_ParamDef& d = p.def;
    // Cells a type does not fill stay empty and are still padded, so the columns line up. What
    // varies in length goes into extra, after the last column.
    std::string dflt, valid, slider, precision, extra;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER:
            dflt = Format("%g", double(d.u.fs_d.dephault));
            valid = Format("%g to %g", double(d.u.fs_d.valid_min), double(d.u.fs_d.valid_max));
            slider = Format("%g to %g", double(d.u.fs_d.slider_min), double(d.u.fs_d.slider_max));
            precision = Format("%d", d.u.fs_d.precision);
            break;
        case PF_Param_POPUP:
            dflt = Format("%d", d.u.pd.dephault);
            valid = Format("1 to %d", d.u.pd.num_choices);
            extra = "choices " + p.popupChoices;
            break;
        case PF_Param_COLOR:
            dflt = Format("%d,%d,%d,a%d", d.u.cd.dephault.red, d.u.cd.dephault.green,
                          d.u.cd.dephault.blue, d.u.cd.dephault.alpha);
            break;
        case PF_Param_ANGLE:
            dflt = Format("%g deg", DegreesFromFixed(d.u.ad.dephault));
            // Shows the raw fixed-point number beside the degrees, with whole degrees in the upper
            // 16 bits: 45 degrees is 0x002D0000.
            extra = "16.16 " + Hex(A_u_long(d.u.ad.dephault));
            break;
        case PF_Param_CHECKBOX: dflt = d.u.bd.dephault ? "on" : "off"; break;
        case PF_Param_LAYER: dflt = d.u.ld.dephault ? Format("%d", d.u.ld.dephault) : "none"; break;
        default: break;
    }
    std::string row =
        Format("  %5d  %-12s  %-20s  %-16s  %-12s  %-12s  %9s  %7d", index, TypeName(d.param_type),
               d.name, dflt.c_str(), valid.c_str(), slider.c_str(), precision.c_str(), d.uu.id);
    if (!extra.empty()) row += "  " + extra;
    return row + "\n";
}

// Its only call is in the Windows part of InfoText, so elsewhere it would draw an unused-function
// warning. The key decides how the bytes are read, and the named keys come before the size test;
// otherwise a four-byte "kind" would print as hex and not as its four characters. Other keys show
// hex for four bytes and just the size for the rest.
[[maybe_unused]] std::string PiplValue(const pipl::Property& p) {
    const std::string& k = p.key;
    if (k == "kind") return FourCCText(pipl::DataAsU32(p));
    if (k == "name" || k == "catg" || k == "eMNA" || k == "eURL")
        return "\"" + pipl::DataAsPascalString(p) + "\"";
    if (k == "8664" || k == "mi64") return "\"" + pipl::DataAsCString(p) + "\"";
    if (k == "ePVR" || k == "eSVR")
        return Format("%u.%u", pipl::DataAsU16(p, 0), pipl::DataAsU16(p, 2));
    if (k == "eINF") return Format("%u", pipl::DataAsU16(p, 0));
    if (p.data.size() == 4) return Hex(pipl::DataAsU32(p));
    return Format("(%d bytes)", int(p.data.size()));
}

}  // namespace

std::string InfoText(const Plugin& plugin) {
    const Registration& r = plugin.registration();
    std::string text = "Plug-in: " + plugin.path() + "\n\n";
    text += "Registration\n";
    text += "  name         " + r.name + "\n";
    text += "  category     " + r.category + "\n";
    text += "  match name   " + r.matchName + "\n";
    text += "  entry point  " + r.entryPoint + "\n";
    text += "  kind         " + FourCCText(A_u_long(r.kind)) + " " + Hex(A_u_long(r.kind)) + "\n";
    text += Format("  API version  %d.%d\n", r.apiMajor, r.apiMinor);
    text += Format("  reserved     %d\n", r.reservedInfo);

    const A_u_long v = plugin.version();
    text += "\nGlobal setup\n";
    // The version is packed from the top as major, 4 bits of minor, 4 of bug-fix number, 2 of
    // stage and 9 of build. For example, 0x00091A05 prints as 1.2.3, stage 1, build 5.
    text += "  version      " + Hex(v) +
            Format(" (%lu.%lu.%lu, stage %lu, build %lu)\n", (unsigned long)(v >> 19),
                   (unsigned long)((v >> 15) & 0xF), (unsigned long)((v >> 11) & 0xF),
                   (unsigned long)((v >> 9) & 0x3), (unsigned long)(v & 0x1FF));
    text += "  out flags    " + Hex(A_u_long(plugin.outFlags())) + "\n";
    text += "  out flags 2  " + Hex(A_u_long(plugin.outFlags2())) + "\n";

    // The About text separates its lines with carriage returns.
    text += "\nAbout\n  ";
    for (char c : plugin.about()) text += c == '\r' ? std::string("\n  ") : std::string(1, c);
    text += "\n";

    text += Format("\nParameters: %d\n", plugin.numParams());
    text += Format("  %5s  %-12s  %-20s  %-16s  %-12s  %-12s  %9s  %7s\n", "index", "type", "name",
                   "default", "valid range", "slider range", "precision", "disk id");
    // The input layer is not in params(), so its row is written by hand as index 0 and the
    // registered ones start at 1, the same numbering ParamMap uses.
    text += Format("  %5d  %-12s  %s\n", 0, "layer", "(input layer, from the host)");
    for (std::size_t i = 0; i < plugin.params().size(); ++i)
        text += ParamRow(int(i) + 1, plugin.params()[i]);

#if defined(_WIN32)
    std::vector<pipl::Property> props;
    std::string error;
    text += "\nProperty list (PIPL 16000, language 1033)\n";
    if (plugin.PiplProperties(props, error)) {
        text += Format("  count %d\n", int(props.size()));
        for (std::size_t i = 0; i < props.size(); ++i) {
            const pipl::Property& p = props[i];
            // The value is joined on after Format, so a long string in it is not cut by Format's
            // buffer.
            text += Format("  %2d  %s %s  id %u  length %2d  ", int(i) + 1, p.vendor.c_str(),
                           p.key.c_str(), unsigned(p.id), int(p.data.size())) +
                    PiplValue(p) + "\n";
        }
    } else {
        text += "  unreadable: " + error + "\n";
    }
#endif
    return text;
}

}  // namespace quellith::host
