#include "core/type_shape.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace vexarin::core::detail {

std::string unqualified_type_name(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
    // Only the last component: namespaces are the C++ side's own business.
    // A template's arguments may hold "::" too; a record of the page is
    // never a template, so cutting at the last one is enough.
    if (const auto at = name.rfind("::"); at != std::string::npos) name.erase(0, at + 2);
    return name;
}

}  // namespace vexarin::core::detail
