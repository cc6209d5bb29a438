// Internal: the per-thread maps from handles to class-library wrappers.
//
// Permanent entries are the wrappers that attached a handle; temporary ones
// are made by FromHandle for handles nobody attached, owned by the thread and
// never deleting their handle. Temporaries of handles that have died are
// dropped as the map grows, so the map stays as small as the live handles.
#pragma once

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace vt::gdi {

// True while a drawing handle (of any kind) is alive. Takes the drawing lock.
bool IsLiveHandle(const void* handle);

// W is the wrapper base (CGdiObject or CDC); Detach() leaves the handle alone.
template <class W>
class WrapperMap {
public:
    static WrapperMap& ForThread() {
        thread_local WrapperMap map;
        return map;
    }

    void AddPermanent(void* handle, W* wrapper) { permanent_[handle] = wrapper; }
    void RemovePermanent(void* handle, W* wrapper) {
        auto it = permanent_.find(handle);
        if (it != permanent_.end() && it->second == wrapper)
            permanent_.erase(it);
    }
    W* Permanent(void* handle) const {
        auto it = permanent_.find(handle);
        return it != permanent_.end() ? it->second : nullptr;
    }

    // The temporary wrapper of class T for `handle`, made on first request;
    // `bind(T&)` stores the handle in a new wrapper.
    template <class T, class Bind>
    T* Temporary(void* handle, Bind bind) {
        auto& map = Temporaries<T>();
        auto it = map.find(handle);
        if (it != map.end())
            return it->second.get();
        Prune(map);
        auto wrapper = std::unique_ptr<T, Detacher>(new T);
        bind(*wrapper);
        return map.emplace(handle, std::move(wrapper)).first->second.get();
    }

private:
    struct Detacher {
        template <class T>
        void operator()(T* wrapper) const {
            wrapper->Detach();
            delete wrapper;
        }
    };
    template <class T>
    using TempMap = std::unordered_map<void*, std::unique_ptr<T, Detacher>>;

    template <class T>
    static TempMap<T>& Temporaries() {
        thread_local TempMap<T> map;
        return map;
    }

    template <class Map>
    static void Prune(Map& map) {
        thread_local size_t limit = 64;
        if (map.size() < limit)
            return;
        std::erase_if(map, [](const auto& entry) { return !IsLiveHandle(entry.first); });
        limit = std::max<size_t>(64, map.size() * 2);
    }

    std::unordered_map<void*, W*> permanent_;
};

}  // namespace vt::gdi
