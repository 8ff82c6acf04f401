/*
 * Holds an error number as a double and formats its message once, at construction, so what() only
 * returns a buffer.
 */
#include <vortal/CVTEException.h>

#include "core/base/Saturate.h"

#include <cstdio>

namespace vortal {

CVTEException::CVTEException(double error) noexcept : m_error(error)
{
    // m_error is already initialised here, so code() can read it.
    std::snprintf(m_text, sizeof m_text, "vortalexpress error %ld", code());
}

CVTEException::CVTEException(const CVTEException& other) noexcept = default;

CVTEException& CVTEException::operator=(const CVTEException& other) noexcept = default;

CVTEException::~CVTEException() = default;

double CVTEException::value() const noexcept
{
    return m_error;
}

long CVTEException::code() const noexcept
{
    return saturateCast<long>(m_error);
}

const char* CVTEException::what() const noexcept
{
    return m_text;
}

} // namespace vortal
