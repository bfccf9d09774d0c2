# Embeds the demo's skin pictures (resources/demo/*.png, drawn by
# make_demo_pictures) as byte arrays in a generated source file, so that the
# demo maker needs no JUCE to put them into the instrument. Sets out_var to
# the generated file; reconfigures when a picture changes.
function(parnavel_demo_pictures out_var)
    set(output ${CMAKE_BINARY_DIR}/generated/DemoPictures.cpp)
    set(content "// Generated from resources/demo by tools/demo/DemoPictures.cmake.\n#include \"DemoPictures.h\"\n\nnamespace\n{\n")
    foreach(name background knob meter)
        set(picture ${PROJECT_SOURCE_DIR}/resources/demo/${name}.png)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${picture})
        file(READ ${picture} hex HEX)
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(APPEND content "const uint8_t ${name}Bytes[] = { ${bytes} };\n")
    endforeach()
    string(APPEND content "}\n\nnamespace DemoPictures\n{\n")
    foreach(name background knob meter)
        string(APPEND content "std::vector<uint8_t> ${name}() { return { std::begin(${name}Bytes), std::end(${name}Bytes) }; }\n")
    endforeach()
    string(APPEND content "}\n")
    file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
    set(${out_var} ${output} PARENT_SCOPE)
endfunction()
