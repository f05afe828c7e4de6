#pragma once

namespace sorafuda {

// Sets up libcurl for the life of the process. Made once in main, before any
// thread starts, and destroyed after every thread has been joined.
class NetworkScope {
  public:
    NetworkScope();
    ~NetworkScope();
    NetworkScope(const NetworkScope&) = delete;
    NetworkScope& operator=(const NetworkScope&) = delete;
};

}  // namespace sorafuda
