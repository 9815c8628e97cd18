// One object of type T for each thread that asks for it, made on the
// thread's first use and destroyed when the thread ends, like a
// thread_local object with one difference: when memory is short, making it
// throws std::bad_alloc. A thread_local object's destructor is registered
// with the C library on first use, which allocates, and a registration that
// fails there aborts the whole process (as a render thread starting under
// an address-space limit found). Here the object is held by a plain pointer,
// nothing to register, and destroyed by a thread key, whose setting reports
// a failure instead.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

#include <pthread.h>

template <class T>
class perthread {
public:
    static T &get()
    {
        if (mine)
            return *mine;
        static const pthread_key_t made = makekey();
        std::unique_ptr<T> fresh(new T);
        if (::pthread_setspecific(made, fresh.get()) != 0)
            throw std::bad_alloc();
        mine = fresh.release();
        return *mine;
    }

    // Whether this thread's object has been destroyed (the thread is
    // ending): what would go into it then has nowhere to go.
    static bool ended() { return over; }

private:
    static pthread_key_t makekey()
    {
        if (::pthread_key_create(&key, destroy) != 0)
            throw std::bad_alloc();
        // A key's destructor runs for threads that end, not for the one
        // that ends the process: that one's object goes at exit (if this
        // registration fails, it is simply left to the end of the process).
        std::atexit(destroyatexit);
        return key;
    }

    static void destroyatexit()
    {
        if (T *object = mine) {
            ::pthread_setspecific(key, nullptr);
            destroy(object);
        }
    }

    static void destroy(void *object)
    {
        over = true;
        mine = nullptr;
        delete static_cast<T *>(object);
    }

    static pthread_key_t key;
    static thread_local T *mine;
    static thread_local bool over;
};

template <class T>
pthread_key_t perthread<T>::key;

template <class T>
thread_local T *perthread<T>::mine = nullptr;
template <class T>
thread_local bool perthread<T>::over = false;
