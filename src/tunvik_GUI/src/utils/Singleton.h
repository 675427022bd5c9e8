#pragma once
// Process-wide objects created on first use and deleted at shutdown with the framework's
// other shutdown-deleted objects (juce::DeletedAtShutdown::deleteAll).
//
// Two shapes are in use:
// - utility::Singleton<T> is a holder that owns a T which need not know it is shared
//   (the settings store).
// - Halvo::Singleton<T> is a base class of T itself (the managers); T gets a hook that
//   runs once right after creation and getInstance(true) deletes it early.
//
// Threading: creation and deletion run under one lock per T; the objects themselves
// guard their own state.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace utility {

template <typename T> class Singleton : public juce::DeletedAtShutdown {
public:
    /** The holder, created together with its T on first use. Any thread. */
    static Singleton& getInstance()
    {
        const juce::ScopedLock sl(lock);
        if (holder == nullptr)
            holder = new Singleton(new T());
        return *holder;
    }

    /** Deletes the holder and its T now (normally the shutdown list does); the next getInstance makes fresh ones. */
    static void deleteInstance()
    {
        const juce::ScopedLock sl(lock);
        delete holder;
    }

    ~Singleton() override
    {
        const juce::ScopedLock sl(lock);
        delete object;
        object = nullptr;
        if (holder == this)
            holder = nullptr;
    }

    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    explicit Singleton(T* owned) : object(owned) { }

    T* object;
    static inline Singleton* holder = nullptr;
    static inline juce::CriticalSection lock; // re-entrant: deleteInstance runs the destructor under it
};

} // namespace utility

namespace Halvo {

template <typename T> class Singleton : public juce::DeletedAtShutdown {
public:
    /**
     * The instance, created on first use and then given its initSingleton call. With
     * destroy true the instance is deleted instead and null is returned. Any thread.
     */
    static T* getInstance(bool destroy = false)
    {
        const juce::ScopedLock sl(getLock());
        if (destroy) {
            delete instance;
            return nullptr;
        }
        if (instance == nullptr) {
            instance = new T();
            static_cast<Singleton*>(instance)->initSingleton();
        }
        return instance;
    }

    /** The instance when it exists, else null; never creates one (for code that runs at shutdown). Any thread. */
    static T* getInstanceWithoutCreating()
    {
        const juce::ScopedLock sl(getLock());
        return instance;
    }

    ~Singleton() override
    {
        const juce::ScopedLock sl(getLock());
        if (static_cast<Singleton*>(instance) == this)
            instance = nullptr;
    }

protected:
    Singleton() = default;

    /** Runs once right after the instance is created, under the creation lock. */
    virtual void initSingleton() { }

private:
    static juce::CriticalSection& getLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    static inline T* instance = nullptr;
};

} // namespace Halvo
