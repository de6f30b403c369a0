// Runs work without the interpreter lock, taking it back in the normal flow
// of the code rather than in a destructor: a daemon thread that takes the
// lock back while the interpreter exits is ended by a forced unwind, which
// must not pass through a destructor.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace kinlume::python {

template <class Work>
decltype(auto) Unlocked(Work&& work) {
    PyThreadState* state = PyGILState_Check() ? PyEval_SaveThread() : nullptr;
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
        try {
            std::forward<Work>(work)();
        } catch (...) {
            if (state != nullptr) PyEval_RestoreThread(state);
            throw;
        }
        if (state != nullptr) PyEval_RestoreThread(state);
    } else {
        std::invoke_result_t<Work> result = [&] {
            try {
                return std::forward<Work>(work)();
            } catch (...) {
                if (state != nullptr) PyEval_RestoreThread(state);
                throw;
            }
        }();
        if (state != nullptr) PyEval_RestoreThread(state);
        return result;
    }
}

}  // namespace kinlume::python
