/*
 * Names the calling thread through pthreads; the std::string copy supplies the terminating zero
 * that a string_view may lack.
 */
#include "foundation/ThreadName.hpp"

#include <pthread.h>

#include <string>

namespace ferrow {

void setCurrentThreadName(std::string_view name) {
#if defined(__APPLE__)
    std::string n(name);
    pthread_setname_np(n.c_str());
#else
    std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
#endif
}

}  // namespace ferrow
