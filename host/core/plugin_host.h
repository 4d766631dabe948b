// The stand-in host's side of the effect interface: loads a plug-in library,
// has it register itself, runs About, global setup and parameter setup, and
// renders frames through its EffectMain with host-owned worlds.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/host_world.h"
#include "core/library.h"
#include "params.h"
#include "pf_host.h"
#include "pipl.h"

namespace quellith::host {

// A failure the host reports to the user as one line.
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The nine arguments of the registration callback, as the plug-in passed them.
struct Registration {
    int calls = 0;
    const void* handle = nullptr;
    std::string name, matchName, category, entryPoint;
    A_long kind = 0;
    A_long apiMajor = 0, apiMinor = 0;
    A_long reservedInfo = 0;
};

// Records a registration callback's arguments into the Registration that the
// handle points to; returns `result` (0 normally).
PF_Err RecordRegistration(void* handle, const A_char* name, const A_char* matchName,
                          const A_char* category, const A_char* entryPoint, A_long kind,
                          A_long apiMajor, A_long apiMinor, A_long reservedInfo);

// One parameter definition as the plug-in handed it to PF_ADD_PARAM, with the
// strings it pointed at copied so that they outlive the call.
struct RegisteredParam {
    PF_ParamIndex requestedIndex = 0;  // -1: append
    PF_ParamDef def{};
    std::string popupChoices;   // popup item text, "A|B|C"
    std::string checkboxLabel;  // checkbox label beside the box
};

// The four-character text of a 32-bit code, most significant byte first.
std::string FourCCText(A_u_long code);

// What the host learned from one plug-in library.
class Plugin {
  public:
    // Loads the library at `path` and runs registration, About, global setup
    // and parameter setup. Throws HostError naming the step that failed.
    static std::unique_ptr<Plugin> Load(const std::string& path);

    const std::string& path() const { return path_; }
    const Registration& registration() const { return registration_; }
    A_u_long version() const { return version_; }
    A_long outFlags() const { return outFlags_; }
    A_long outFlags2() const { return outFlags2_; }
    const std::string& about() const { return about_; }
    A_long numParams() const { return numParams_; }
    // Definitions in the order they were added: index i + 1 of the parameter array.
    const std::vector<RegisteredParam>& params() const { return params_; }
    // The definition at a parameter array index (1 and up), or null.
    const RegisteredParam* Param(int index) const;

    // The library's "PIPL" resource 16000 (language 1033), parsed. False with
    // a reason where there is none (every non-Windows library).
    bool PiplProperties(std::vector<pipl::Property>& props, std::string& error) const;

    PF_EffectMainFunc effectMain() const { return effectMain_; }

  private:
    Plugin() = default;
    std::string path_;
    Library library_;
    PF_EffectMainFunc effectMain_ = nullptr;
    Registration registration_;
    A_u_long version_ = 0;
    A_long outFlags_ = 0, outFlags2_ = 0;
    std::string about_;
    A_long numParams_ = 0;
    std::vector<RegisteredParam> params_;
};

// Parameter values for one frame: one definition per parameter array index,
// starting as the registered defaults.
std::vector<PF_ParamDef> DefaultParamValues(const Plugin& plugin);

// One frame's request. `layer` and `output` have the same size and depth;
// `source` is null when no Source Layer is chosen.
struct FrameRequest {
    const HostWorld* layer = nullptr;
    const HostWorld* source = nullptr;
    HostWorld* output = nullptr;
    const std::vector<PF_ParamDef>* values = nullptr;  // PARAM_COUNT entries
    A_long time = 0, timeStep = 1;
    A_u_long timeScale = 24;
};

struct FrameResult {
    PF_Err err = PF_Err_NONE;
    int checkouts = 0;  // checkout_param calls
    int checkins = 0;   // checkin_param calls
    // What the last checkout asked for: parameter index and time.
    PF_ParamIndex checkoutIndex = 0;
    A_long checkoutTime = 0, checkoutTimeStep = 0;
    A_u_long checkoutTimeScale = 0;
};

// Calls the effect's render command once. Thread-safe: independent frames may
// render at the same time, each with its own worlds.
FrameResult RenderFrame(const Plugin& plugin, const FrameRequest& request);

// The plug-in built beside this program (Quellith.so / Quellith.dll), or "".
std::string DefaultPluginPath();

}  // namespace quellith::host
