#include "app/application.hpp"

int main() {
    return kelvara::run();
}
