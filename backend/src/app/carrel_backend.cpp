// carrel-backend: the local HTTP service. All configuration comes from the environment.
#include "sidecar.hpp"

int main() { return carrel::run_sidecar(); }
