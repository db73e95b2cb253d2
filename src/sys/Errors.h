#pragma once
// The error classes the viewer tells apart. Everything else is a plain
// std::exception whose text goes to the standard error report.
#include <stdexcept>
#include <string>

namespace moravel {

// A file with a known picture type whose content does not decode.
class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file-system failure carrying the system's own message (strerror text).
class EOSError : public std::runtime_error {
public:
    EOSError(const std::string& message, int errorCode)
        : std::runtime_error(message), fErrorCode(errorCode)
    {
    }
    int ErrorCode() const { return fErrorCode; }

private:
    int fErrorCode;
};

// Builds an EOSError for errno-style `errorCode` about `path`:
// "<path>: <system message>".
EOSError MakeOSError(const std::string& path, int errorCode);

}  // namespace moravel
