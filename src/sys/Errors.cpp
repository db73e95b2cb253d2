/*
 * Builds the EOSError text; an empty path leaves just the system message.
 */
#include "Errors.h"

#include <cstring>

namespace moravel {

EOSError MakeOSError(const std::string& path, int errorCode)
{
    std::string text = std::strerror(errorCode);
    return EOSError(path.empty() ? text : path + ": " + text, errorCode);
}

}  // namespace moravel
