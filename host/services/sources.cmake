# Sources of the host services: list(APPEND ORVANE_HOST_SOURCES ...), list(APPEND ORVANE_HOST_LIBS ...), list(APPEND ORVANE_HOST_QML ...)
