#include "test_fixture.hpp"
