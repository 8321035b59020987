#pragma once
// Runs a block and hands a platform exception raised inside it to a second block, then
// returns normally. Other exceptions propagate.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "Platform/Foundation/Exception.hpp"

template <typename TryBlock, typename CatchBlock>
void TWTryOperation(TryBlock&& tryBlock, CatchBlock&& catchBlock) {
    try {
        std::forward<TryBlock>(tryBlock)();
    } catch (const platform::Exception& exception) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<CatchBlock>, std::nullptr_t>) {
            if constexpr (requires { static_cast<bool>(catchBlock); }) {
                if (!static_cast<bool>(catchBlock)) return;
            }
            std::forward<CatchBlock>(catchBlock)(exception);
        }
    }
}

template <typename TryBlock>
void TWTryOperation(TryBlock&& tryBlock) {
    TWTryOperation(std::forward<TryBlock>(tryBlock), nullptr);
}
