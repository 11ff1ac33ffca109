// Marks a function the module exports by name (everything else is hidden).
#ifndef TLXTEST_EXPORT_H
#define TLXTEST_EXPORT_H

#define TLXTEST_EXPORT extern "C" __attribute__((visibility("default")))

#endif
