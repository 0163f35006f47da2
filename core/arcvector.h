// The engine's array templates: arcvector (growable, heap), arcstaticvector
// (fixed capacity, inline storage) and arcarray (fixed size).
//
// Every index is checked, always; a failed check ends the process through
// assertFail with the module name "arcvector". Elements are relocated as raw
// bytes when storage moves, so element types must not point into themselves.
// Each arcvector and arcstaticvector carries a fill value that is byte-copied
// into slots as they come into use.
#pragma once

#include "core/fatal.h"
#include "core/prefault.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace arcdetail {

template <class T>
inline void destroyRange(T* from, T* to)
{
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (T* p = from; p < to; ++p) p->~T();
    }
}

// Byte copy of the fill value into [from, to).
template <class T>
inline void fillRange(T* from, T* to, const T& fill)
{
    for (T* p = from; p < to; ++p) std::memcpy((void*)p, (const void*)&fill, sizeof(T));
}

// The fill of capacity a growth added: new memory, written whole at once, so
// a large range is brought in by one request instead of a fault a page.
template <class T>
inline void fillNewRange(T* from, T* to, const T& fill)
{
    if (to > from) prefaultForWriting((void*)from, (size_t)(to - from) * sizeof(T));
    fillRange(from, to, fill);
}

// The element's own copy: its copy assignment, or for element types that copy
// only explicitly (nested arrays and records like them) their assign.
template <class T>
inline void copyElement(T& to, const T& from)
{
    if constexpr (std::is_copy_assignable_v<T>) {
        to = from;
    } else {
        to.assign(from);
    }
}

}  // namespace arcdetail

template <class T>
struct arcvector {
    T* first = nullptr;
    T* _Mylast = nullptr;
    T* memend = nullptr;
    void* memfirst = nullptr;
    T fill{};

    arcvector() = default;
    ~arcvector() { release(); }
    // Copies are explicit (assign); relocation is by raw bytes.
    arcvector(const arcvector&) = delete;
    arcvector& operator=(const arcvector&) = delete;

    uint32_t size() const { return (uint32_t)(_Mylast - first); }
    bool empty() const { return _Mylast == first; }
    uint32_t capacity() const { return (uint32_t)(memend - first); }
    T* begin() { return first; }
    T* end() { return _Mylast; }
    const T* begin() const { return first; }
    const T* end() const { return _Mylast; }
    T* getEnd() const { return _Mylast; }
    T* getLast() const
    {
        if (empty()) assertFail("!empty()", "arcvector", 848, 0, 0);
        return _Mylast - 1;
    }

    T& operator[](uint32_t index)
    {
        checkIndex(index);
        return first[index];
    }
    const T& operator[](uint32_t index) const
    {
        checkIndex(index);
        return first[index];
    }
    void checkIndex(uint32_t index) const
    {
        if ((size_t)index * sizeof(T) >= (size_t)((char*)_Mylast - (char*)first))
            assertFail("(size_t)&first[index]-(size_t)first < (size_t)_Mylast-(size_t)first", "arcvector",
                       619, (int)size(), (int)index);
    }
    // Guarded iteration: a pointer taken from this array must lie before its end.
    void checkPointer(const T* ptr) const
    {
        if (!(ptr < _Mylast)) assertFail("ptr < arry->getEnd()", "arcvector", 773, 0, 0);
    }
    // For code that advances _Mylast by hand.
    void checkEnd() const
    {
        if (!(_Mylast <= memend)) assertFail("_Mylast <= memend", "arcvector", 878, 0, 0);
    }

    // Reallocates the block to exactly `bytes` bytes (never below the bytes in use);
    // new slots receive the fill value.
    void reserve(size_t bytes)
    {
        closeFrontGap();
        size_t count = size();
        size_t oldCap = capacitySlots();
        size_t newCap = bytes / sizeof(T);
        if (newCap < count) newCap = count;
        reallocateTo(newCap);
        first = (T*)memfirst;
        _Mylast = first + count;
        memend = first + newCap;
        if (newCap > oldCap) arcdetail::fillNewRange(first + oldCap, memend, fill);
    }

    // Enlarges the capacity to max(n*5/4, n+2) elements, n the count in use.
    // Code that advances _Mylast by hand may call it before the array is full;
    // the capacity never shrinks here.
    [[gnu::noinline]] void grow()
    {
        closeFrontGap();
        if (growthFor(size()) > capacitySlots()) growFor(size());
    }

    void push_back(const T& value)
    {
        // The common case stays small enough to inline into the callers'
        // loops; growing and the self-referencing case are out of line.
        if (&value >= first && &value < _Mylast) [[unlikely]] {
            pushBackOwnElement(value);
            return;
        }
        if (_Mylast >= memend) [[unlikely]] grow();
        T* slot = _Mylast;
        std::memset((void*)slot, 0, sizeof(T));
        std::memcpy((void*)slot, (const void*)&fill, sizeof(T));
        arcdetail::copyElement(*slot, value);
        ++_Mylast;
    }

    T* pushDefault()
    {
        if (_Mylast >= memend) grow();
        T* slot = _Mylast;
        std::memcpy((void*)slot, (const void*)&fill, sizeof(T));
        ++_Mylast;
        return slot;
    }

    void resize(uint32_t n)
    {
        T* oldEnd = _Mylast;
        uint32_t count = size();
        if (n < count) {
            T* newEnd = first + n;
            arcdetail::destroyRange(newEnd, oldEnd);
            std::memset((void*)newEnd, 0, (size_t)(count - n) * sizeof(T));
            _Mylast = newEnd;
            return;
        }
        if (n == count) return;
        if ((size_t)n > capacitySlots()) growFor(n);
        arcdetail::fillRange(first + count, first + n, fill);
        _Mylast = first + n;
    }

    void clear() { resize(0); }

    // Makes this array a copy of other, element by element with the element's
    // own copy assignment.
    void assign(const arcvector& other)
    {
        if (&other == this) return;
        if constexpr (std::is_trivially_copyable_v<T>) {
            assignBytes(other);
            return;
        }
        resize(other.size());
        for (uint32_t i = 0; i < other.size(); ++i) arcdetail::copyElement((*this)[i], other[i]);
    }
    // Copies a range of 32-bit values given by first and end pointers.
    template <class U = T, std::enable_if_t<sizeof(U) == 4, int> = 0>
    void assign(const uint32_t* from, const uint32_t* to)
    {
        uint32_t n = (uint32_t)(to - from);
        resize(n);
        if (n) std::memcpy((void*)first, (const void*)from, (size_t)n * 4);
    }

    // Removes one element; later elements move down by copy assignment.
    void erase(uint32_t index)
    {
        if ((size_t)index * sizeof(T) >= (size_t)((char*)_Mylast - (char*)first))
            assertFail("(size_t)&first[index]-(size_t)first < (size_t)_Mylast-(size_t)first", "arcvector",
                       847, 0, 0);
        if (empty()) assertFail("!empty()", "arcvector", 848, 0, 0);
        uint32_t n = size();
        for (uint32_t i = index; i + 1 < n; ++i) arcdetail::copyElement(first[i], first[i + 1]);
        --_Mylast;
        // The vacated slot gives up whatever it still owns.
        arcdetail::destroyRange(_Mylast, _Mylast + 1);
        std::memset((void*)_Mylast, 0, sizeof(T));
    }

    // Removes a run of elements; later elements move down by byte copy.
    void erase(uint32_t index, uint32_t count)
    {
        if ((size_t)index + count > (size_t)size())
            assertFail("(size_t)(first+index+count) <= (size_t)_Mylast", "arcvector", 862, 0, 0);
        if (count == 0) return;
        T* gap = first + index;
        arcdetail::destroyRange(gap, gap + count);
        size_t tail = (size_t)(_Mylast - (gap + count));
        std::memmove((void*)gap, (const void*)(gap + count), tail * sizeof(T));
        _Mylast -= count;
        std::memset((void*)_Mylast, 0, (size_t)count * sizeof(T));
    }

    // Removes the first `count` elements without moving the others: the
    // block keeps a gap at its front, closed by the next growth or
    // reallocation. Dropping the oldest of a long list costs no copy.
    void eraseFront(uint32_t count)
    {
        if ((size_t)count > (size_t)size())
            assertFail("(size_t)(first+index+count) <= (size_t)_Mylast", "arcvector", 862, 0, 0);
        if (count == 0) return;
        arcdetail::destroyRange(first, first + count);
        std::memset((void*)first, 0, (size_t)count * sizeof(T));
        first += count;
    }

    // Destroys the elements, writes 0x77 over the block and frees it.
    void release()
    {
        if (first) {
            arcdetail::destroyRange(first, _Mylast);
            std::memset(memfirst, 0x77, (size_t)((char*)memend - (char*)memfirst));
            std::free(memfirst);
            first = _Mylast = memend = nullptr;
            memfirst = nullptr;
        }
    }

private:
    // The value lives in this array and may move when it grows.
    [[gnu::noinline]] void pushBackOwnElement(const T& value)
    {
        T copy;
        arcdetail::copyElement(copy, value);
        push_back(copy);
    }

    // assign for elements that copy as bytes, leaving the same slots as the
    // element-wise copy: storage too small for the copy grows to the size
    // growFor would give it (a new block, the old one freed uncopied), the
    // elements go over in one copy, only the spare slots past them take the
    // fill value, and slots given up are zeroed.
    void assignBytes(const arcvector& other)
    {
        const uint32_t n = other.size();
        const uint32_t count = size();
        if ((size_t)n > capacitySlots()) {
            // Every element is written over: a fresh block spares realloc's
            // copy of the old ones.
            const size_t newCap = growthFor(n);
            if (memfirst) {
                std::free(memfirst);
                memfirst = nullptr;
            }
            reallocateTo(newCap);
            first = (T*)memfirst;
            memend = first + newCap;
            prefaultForWriting((void*)first, newCap * sizeof(T));
            std::memcpy((void*)first, (const void*)other.first, (size_t)n * sizeof(T));
            _Mylast = first + n;
            arcdetail::fillRange(_Mylast, memend, fill);
            return;
        }
        if (n) std::memcpy((void*)first, (const void*)other.first, (size_t)n * sizeof(T));
        if (n < count) std::memset((void*)(first + n), 0, (size_t)(count - n) * sizeof(T));
        _Mylast = first + n;
    }

    static size_t growthFor(uint32_t n)
    {
        size_t newCap = (size_t)n * 5 / 4;
        if (newCap < (size_t)n + 2) newCap = (size_t)n + 2;
        return newCap;
    }
    size_t capacitySlots() const { return (size_t)(memend - first); }

    void growFor(uint32_t n)
    {
        closeFrontGap();
        size_t newCap = growthFor(n);
        size_t count = size();
        size_t oldCap = capacitySlots();
        reallocateTo(newCap);
        first = (T*)memfirst;
        _Mylast = first + count;
        memend = first + newCap;
        arcdetail::fillNewRange(first + oldCap, memend, fill);
    }

    // Moves the elements down to the start of the block after eraseFront.
    void closeFrontGap()
    {
        if (!first || (void*)first == memfirst) return;
        size_t count = size();
        size_t gap = (size_t)(first - (T*)memfirst);
        std::memmove(memfirst, (const void*)first, count * sizeof(T));
        first = (T*)memfirst;
        _Mylast = first + count;
        // The slots the elements left take the fill value, as spare slots do.
        arcdetail::fillRange(_Mylast, _Mylast + gap, fill);
    }

    void reallocateTo(size_t elements)
    {
        if (!((size_t)memfirst >= 0x1000 || memfirst == nullptr))
            assertFail("(size_t)memfirst >= 0x1000 || memfirst==0", "arcvector", 1350, 0, 0);
        size_t bytes = elements * sizeof(T);
        void* block = std::realloc(memfirst, bytes ? bytes : 1);
        if (!block) assertFail("0", "arcvector", 1357, 0, 0);
        memfirst = block;
    }
};

template <class TYPE, uint32_t maxSize>
struct arcstaticvector {
    alignas(TYPE) unsigned char first[(size_t)maxSize * sizeof(TYPE)];
    uint32_t _size = 0;  // bytes in use
    TYPE fill{};

    arcstaticvector() = default;
    ~arcstaticvector() { arcdetail::destroyRange(data(), data() + size()); }
    arcstaticvector(const arcstaticvector&) = delete;
    arcstaticvector& operator=(const arcstaticvector&) = delete;

    TYPE* data() { return reinterpret_cast<TYPE*>(first); }
    const TYPE* data() const { return reinterpret_cast<const TYPE*>(first); }
    uint32_t size() const { return _size / (uint32_t)sizeof(TYPE); }
    bool empty() const { return _size == 0; }
    static constexpr uint32_t capacity() { return maxSize; }
    TYPE* begin() { return data(); }
    TYPE* end() { return data() + size(); }
    const TYPE* begin() const { return data(); }
    const TYPE* end() const { return data() + size(); }

    TYPE& operator[](uint32_t index)
    {
        checkIndex(index);
        return data()[index];
    }
    const TYPE& operator[](uint32_t index) const
    {
        checkIndex(index);
        return data()[index];
    }
    void checkIndex(uint32_t index) const
    {
        if ((size_t)index * sizeof(TYPE) >= (size_t)_size)
            assertFail("(size_t)&first[index]-(size_t)first < (size_t)_size", "arcvector", 167, (int)size(),
                       (int)index);
    }

    TYPE* pushDefault()
    {
        if (!((size_t)_size < (size_t)maxSize * sizeof(TYPE)))
            assertFail("_size < maxSize*sizeof(TYPE)", "arcvector", 263, (int)sizeof(TYPE), (int)maxSize);
        TYPE* slot = data() + size();
        std::memcpy((void*)slot, (const void*)&fill, sizeof(TYPE));
        _size += (uint32_t)sizeof(TYPE);
        return slot;
    }

    void push_back(const TYPE& value)
    {
        if (!((size_t)_size < (size_t)maxSize * sizeof(TYPE)))
            assertFail("_size < maxSize*sizeof(TYPE)", "arcvector", 274, (int)sizeof(TYPE), -2);
        TYPE* slot = data() + size();
        std::memset((void*)slot, 0, sizeof(TYPE));
        arcdetail::copyElement(*slot, value);
        _size += (uint32_t)sizeof(TYPE);
    }

    TYPE* getLast(int diagnostic = 0)
    {
        if (_size == 0) assertFail("_size != 0", "arcvector", 67, 0, diagnostic);
        return data() + size() - 1;
    }
    // Removes the last element (the island builder's stack pop).
    void popBack(int diagnostic = 0)
    {
        TYPE* last = getLast(diagnostic);
        arcdetail::destroyRange(last, last + 1);
        std::memset((void*)last, 0, sizeof(TYPE));
        _size -= (uint32_t)sizeof(TYPE);
    }

    void resize(uint32_t n)
    {
        if (n > maxSize)
            assertFail("_size < maxSize*sizeof(TYPE)", "arcvector", 263, (int)sizeof(TYPE), (int)maxSize);
        uint32_t count = size();
        if (n > count) {
            arcdetail::fillRange(data() + count, data() + n, fill);
        } else if (n < count) {
            arcdetail::destroyRange(data() + n, data() + count);
            std::memset((void*)(data() + n), 0, (size_t)(count - n) * sizeof(TYPE));
        }
        _size = n * (uint32_t)sizeof(TYPE);
    }

    void clear()
    {
        uint32_t count = size();
        arcdetail::destroyRange(data(), data() + count);
        std::memset((void*)data(), 0, (size_t)count * sizeof(TYPE));
        _size = 0;
    }
};

template <class T, uint32_t Size>
struct arcarray {
    T elements[Size];

    T& operator[](uint32_t i2)
    {
        if (!(i2 < Size)) assertFail("i2 < Size", "arcvector", 1413, 0, (int)i2);
        return elements[i2];
    }
    const T& operator[](uint32_t i2) const
    {
        if (!(i2 < Size)) assertFail("i2 < Size", "arcvector", 1421, 0, (int)i2);
        return elements[i2];
    }
    static constexpr uint32_t size() { return Size; }
};
