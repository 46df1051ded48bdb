/*
 * Defines the display-control interface's destructor, which destroying any implementing control
 * also runs.
 */
#include "DBtoSOM.h"

ISOMVisualizer::~ISOMVisualizer() = default;
