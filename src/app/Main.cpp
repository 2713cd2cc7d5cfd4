#include "app/TimelineApplication.h"

START_JUCE_APPLICATION (TimelineApplication)
