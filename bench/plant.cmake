# Writes a copy of the lamp's source with one regression planted, for the
# test that the bench notices it. Fails when the line it replaces is gone,
# so that a change to the lamp cannot leave the copy unplanted unnoticed.
#   cmake -DSOURCE=src/gpioinput.cpp -DCOPY=out.cpp -DPLANT=readtwice|restyle -P plant.cmake
file(READ "${SOURCE}" text)
if(PLANT STREQUAL "readtwice")
    # The file read once more before the read that counts.
    set(anchor "    state = gpio->getValue() == velgor::HIGH")
    set(planted "    (void)gpio->getValue();\n${anchor}")
elseif(PLANT STREQUAL "restyle")
    # The style sheet set on every notification, the same one too.
    set(anchor "    if (sheet != styleSheet())\n        setStyleSheet(sheet);")
    set(planted "    setStyleSheet(sheet);")
else()
    message(FATAL_ERROR "plant.cmake: no regression named '${PLANT}'")
endif()
string(FIND "${text}" "${anchor}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "plant.cmake: ${SOURCE} no longer has the line to plant '${PLANT}' in:\n${anchor}")
endif()
string(REPLACE "${anchor}" "${planted}" text "${text}")
file(WRITE "${COPY}" "${text}")
