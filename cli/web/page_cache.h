// What a page computed from the whole book, kept until the book changes:
// each result is stored with the book's change counter as it was read, and
// is good only while the counter reads the same. Bounded in bytes, the
// least recently used result going first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tulvacli::web {

// A kept result: what a page shows of it (a title, a body, a note) and how
// it answered.
struct Kept {
    int status = 200;
    std::string title, body, note;
    std::size_t bytes() const { return title.size() + body.size() + note.size(); }
};

class PageCache {
public:
    explicit PageCache(std::size_t bound) : bound_(bound) {}

    // The result kept under `key`, if it was made at `version` of the book;
    // one made at another version is dropped. Shared, not copied: a report
    // page is near a megabyte.
    std::shared_ptr<const Kept> find(const std::string &key, uint64_t version) {
        std::lock_guard lock(mutex_);
        auto it = at_.find(key);
        if (it == at_.end()) return nullptr;
        if (it->second->version != version) {
            drop(it->second);
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);
        return it->second->kept;
    }

    void put(const std::string &key, uint64_t version, std::shared_ptr<const Kept> kept) {
        std::lock_guard lock(mutex_);
        if (auto it = at_.find(key); it != at_.end()) drop(it->second);
        const std::size_t size = key.size() + kept->bytes() + kOverhead;
        if (size > bound_) return;
        order_.push_front({key, version, std::move(kept), size});
        at_[key] = order_.begin();
        used_ += size;
        while (used_ > bound_) drop(std::prev(order_.end()));
    }

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return order_.size();
    }

private:
    static constexpr std::size_t kOverhead = 128;  // the list node and the map's
    struct Item {
        std::string key;
        uint64_t version;
        std::shared_ptr<const Kept> kept;
        std::size_t size;
    };
    void drop(std::list<Item>::iterator it) {
        used_ -= it->size;
        at_.erase(it->key);
        order_.erase(it);
    }

    std::size_t bound_, used_ = 0;
    std::list<Item> order_;  // the most recently used first
    std::unordered_map<std::string, std::list<Item>::iterator> at_;
    mutable std::mutex mutex_;
};

}  // namespace tulvacli::web
