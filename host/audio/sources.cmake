# Sources of the meeting bridge and capture: list(APPEND ORVANE_HOST_SOURCES ...), list(APPEND ORVANE_HOST_LIBS ...)
