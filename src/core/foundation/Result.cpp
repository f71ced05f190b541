/*
 * Builds Errors from errno codes; the form without a code reads errno on entry, so call it before
 * anything changes errno.
 */
#include "foundation/Result.hpp"

#include <cerrno>
#include <cstring>

namespace ferrow {

Error Error::fromErrno(int code, std::string_view what) {
    std::string message = what.empty() ? std::string() : std::string(what) + ": ";
    message += std::strerror(code);
    return Error{code, std::move(message)};
}

Error Error::fromErrno(std::string_view what) { return fromErrno(errno, what); }

}  // namespace ferrow
