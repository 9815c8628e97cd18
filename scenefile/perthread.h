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
        static const pthread_key_t key = makekey();
        std::unique_ptr<T> fresh(new T);
        if (::pthread_setspecific(key, fresh.get()) != 0)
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
        pthread_key_t key;
        if (::pthread_key_create(&key, destroy) != 0)
            throw std::bad_alloc();
        return key;
    }

    static void destroy(void *object)
    {
        over = true;
        mine = nullptr;
        delete static_cast<T *>(object);
    }

    static thread_local T *mine;
    static thread_local bool over;
};

template <class T>
thread_local T *perthread<T>::mine = nullptr;
template <class T>
thread_local bool perthread<T>::over = false;
