#pragma once

#include <QWidget>

#include <stdexcept>
#include <string>

namespace sorafuda::testing {

// The widget under `root` of that object name and kind, found as assistive tools and a user's
// scripts find it, for the tests and the benchmarks alike; one that is missing is an error
// rather than a crash.
template <typename Widget>
Widget* widget_by_name(const QWidget& root, const char* name) {
    auto* found = root.findChild<Widget*>(name);
    if (found == nullptr) {
        throw std::runtime_error(std::string("the window has no widget named ") + name);
    }
    return found;
}

}  // namespace sorafuda::testing
