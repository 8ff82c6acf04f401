#pragma once

#include <vortal/Export.h>

#include <exception>

namespace vortal {

/// Thrown out of a CIVortalExpress member that was misused: the engine error code, kept as a double as
/// the interface has always carried it, and as an integer through code(). The codes: 2 the engine could
/// not be made, 3 no scan source could be opened (Startup), 22 an invalid argument, 23 not supported, 49
/// not a property tag, 50 a tag the member does not serve, 52 the engine is not in a state for the call.
class VORTAL_API CVTEException : public std::exception
{
public:
    explicit CVTEException(double error) noexcept;
    CVTEException(const CVTEException& other) noexcept;
    CVTEException& operator=(const CVTEException& other) noexcept;
    ~CVTEException() override;
    /// The code as the double it travels in.
    double value() const noexcept;
    /// The code as an integer (the double truncated; codes are small whole numbers).
    long code() const noexcept;
    /// "vortalexpress error <code>".
    const char* what() const noexcept override;

private:
    double m_error;
    char m_text[40];
};

} // namespace vortal
