#pragma once

#include "pipeline/frame/Tdest.h"

#include <string>

namespace vortal {

/// Base of the file destinations: a destination with an output file name.
class TFile : public Tdest
{
public:
    explicit TFile(CollaboratorHub* hub) : Tdest(hub) {}

    virtual void setFileName(std::wstring name) { m_fileName = std::move(name); }
    const std::wstring& fileName() const { return m_fileName; }

protected:
    std::wstring m_fileName;
};

} // namespace vortal
