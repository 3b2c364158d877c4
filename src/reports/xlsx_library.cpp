/*
 * Builds one table of function pointers to the workbook library and hands out that same table on
 * later calls. On Windows the pointers are the addresses of linked functions; elsewhere the
 * library is opened at run time and each listed name is looked up. The table is a function-local
 * static, so concurrent first calls wait for one initialiser.
 */
#include "reports/xlsx_library.hpp"

#include <string>

#include "core/error.hpp"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace qv::xlsx {

#if defined(_WIN32)
// Linked with the program.
const XlsxLibrary& xlsx_library() {
    static const XlsxLibrary lib = [] {
        XlsxLibrary l;
#define QV_XLSX_LINKED(name) l.name = &::name;
        QV_XLSX_LIBRARY_FUNCTIONS(QV_XLSX_LINKED)
#undef QV_XLSX_LINKED
        return l;
    }();
    return lib;
}
#else
const XlsxLibrary& xlsx_library() {
    // A failed load throws out of the initialiser, so the next workbook tries again.
    static const XlsxLibrary lib = [] {
        // RTLD_NOW binds the library's functions here, so an unresolved one fails at this call and
        // not halfway through a workbook.
        void* handle = ::dlopen(QV_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            throw Error(std::string("The workbook library (" QV_XLSXWRITER_SONAME ") could not be loaded: ") +
                        (why ? why : "unknown reason"));
        }
        XlsxLibrary l;
        const char* missing = nullptr;
#define QV_XLSX_LOOKUP(name)                                                  \
    l.name = reinterpret_cast<decltype(l.name)>(::dlsym(handle, #name));      \
    if (!l.name && !missing) missing = #name;
        QV_XLSX_LIBRARY_FUNCTIONS(QV_XLSX_LOOKUP)
#undef QV_XLSX_LOOKUP
        if (missing) throw Error(std::string("The workbook library (" QV_XLSXWRITER_SONAME ") lacks ") + missing);
        return l;
    }();
    return lib;
}
#endif

}  // namespace qv::xlsx
