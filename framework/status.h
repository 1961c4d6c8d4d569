// CStatusInterface: IStatusInterface for a filter (version text and free status text). Not a COM
// object of its own: the deriving filter implements IUnknown.
#pragma once

#include <string>

#include "framework/status_interface.h"

class VersionInfo {
public:
    static constexpr int kMajor = 1;
    static constexpr int kMinor = 7;
    static constexpr int kBuild = 47;

    // "1.7.47"
    std::string GetVersionString() const;
};

class CStatusInterface : public IStatusInterface, public VersionInfo {
public:
    HRESULT STDMETHODCALLTYPE GetVersion(char* buffer, int bufferSize) override;
    HRESULT STDMETHODCALLTYPE GetStatus(char* buffer, int bufferSize) override;
    HRESULT STDMETHODCALLTYPE SetStatus(const char* text) override;

protected:
    std::string m_Status;
};
