#ifndef KEPTFOREVER_H
#define KEPTFOREVER_H

// The widgets' line objects are never destroyed, on purpose: the line stays
// exported and configured after the program ends. A leak check at exit
// (LeakSanitizer, in a sanitizer build) is told so of each one, and of what
// it holds; a leak made by a line's own calls still shows.
#if defined(__SANITIZE_ADDRESS__)
#define GPIOPANEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GPIOPANEL_LEAK_CHECKED 1
#endif
#endif

#ifdef GPIOPANEL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

template <typename T>
T *keptForever(T *object)
{
#ifdef GPIOPANEL_LEAK_CHECKED
    __lsan_ignore_object(object);
#endif
    return object;
}

#endif // KEPTFOREVER_H
