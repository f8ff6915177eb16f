#include "lib/application.h"

int main() { velkor::run(); }
