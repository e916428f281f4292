// A launcher page that reaches into the host: the layering check refuses it.
#include "host/config.h"
