#pragma once
// COM on the calling thread for as long as the object lives: a successful
// CoInitializeEx (S_OK or S_FALSE) is paired with one CoUninitialize.
#include <windows.h>
// After windows.h, whose types it uses.
#include <objbase.h>

class ComScope {
  public:
    // `model`: COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED.
    explicit ComScope(DWORD model) : result_(CoInitializeEx(nullptr, model)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // RPC_E_CHANGED_MODE: the thread already has the other apartment model,
    // in which COM works as well.
    bool ok() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};
