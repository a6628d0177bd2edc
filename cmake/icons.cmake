# The program's icon is drawn once, as packaging/morvane-converter.svg; every bitmap of it is
# rendered from that at build time, so no picture in the tree can drift from the drawing.
find_program(MHC_RSVG_CONVERT rsvg-convert REQUIRED)
set(MHC_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/morvane-converter.svg)

# mhc_render_icon(OUTPUT_VARIABLE SIZE): the icon as a SIZE x SIZE PNG (32-bit colour) in the
# build tree; its path is set in OUTPUT_VARIABLE.
function(mhc_render_icon output_variable size)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/morvane-converter.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${MHC_RSVG_CONVERT} --width=${size} --height=${size} --format=png
      --output=${png} ${MHC_ICON_SVG}
    DEPENDS ${MHC_ICON_SVG}
    COMMENT "Rendering the ${size} px icon" VERBATIM)
  set(${output_variable} ${png} PARENT_SCOPE)
endfunction()
