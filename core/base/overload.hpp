// One callable made of several lambdas, for std::visit over a variant.
#pragma once

namespace qm {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// C++20 deduces this from the aggregate in GCC; Clang 14 still needs the guide.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace qm
