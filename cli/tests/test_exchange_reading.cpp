// Reading import files.
#include <gtest/gtest.h>
