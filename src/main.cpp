#include "lib/app.hpp"

int main() { return kelvara::run(); }
