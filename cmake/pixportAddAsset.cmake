# pixport_add_asset(<name> INPUT <file> OUTPUT <file> [PALETTE <file>] [C_SOURCE]
#                   [OPTIONS <pixport option>...])
#
# Adds the custom target <name>, built by default, that runs
#   pixport INPUT OUTPUT OPTIONS... [--palette=PALETTE] [--c-source]
# A relative INPUT or PALETTE is taken from the current source folder, a relative OUTPUT from
# the current binary folder. The target runs again when INPUT, PALETTE or pixport changes, and
# only then: editing a palette that many assets share rebuilds each of them. The other
# files the options make (the palette file, the map file) are declared as byproducts, so they
# are known to the build and cleaned with it. A failing conversion fails the build; pixport's
# line says why. C_SOURCE (or --c-source[=NAME] among OPTIONS) makes OUTPUT one C header that
# holds the palette and the map too, so there are no other files; a target that includes it
# names the folder it is in (target_include_directories) and depends on <name>.
#
# Uploads (-com, -p) are refused: a build step does not talk to a device.

include_guard(GLOBAL)

# The pixel mode an image in automatic mode takes, from its first bytes (0 when it cannot be
# read): a BMP's bit count; for a PNG, 8 for palette and grey images of depth 8 or 16 (indices
# with a palette file), 4 for lower depths, 24 for colour images.
function(_pixport_bmp_bit_count file out_var)
  set(bits 0)
  if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
    file(READ "${file}" header LIMIT 30 HEX)
    string(LENGTH "${header}" hex_length)
    if(hex_length EQUAL 60 AND header MATCHES "^424d")
      # Bytes 28 and 29, little-endian.
      string(SUBSTRING "${header}" 56 2 low)
      string(SUBSTRING "${header}" 58 2 high)
      math(EXPR bits "0x${high}${low}")
    elseif(hex_length GREATER_EQUAL 52 AND header MATCHES "^89504e470d0a1a0a")
      # IHDR's bit depth and colour type are bytes 24 and 25.
      string(SUBSTRING "${header}" 48 2 depth)
      string(SUBSTRING "${header}" 50 2 colour_type)
      math(EXPR depth "0x${depth}")
      if(colour_type STREQUAL "00" OR colour_type STREQUAL "03")
        if(depth GREATER_EQUAL 8)
          set(bits 8)
        else()
          set(bits 4)
        endif()
      else()
        set(bits 24)
      endif()
    endif()
  endif()
  set(${out_var} ${bits} PARENT_SCOPE)
endfunction()

# The files besides OUTPUT that a run with these options makes. The options are applied as
# pixport applies them: from the last back to the first, so the one further left wins.
function(_pixport_asset_byproducts input output options out_var)
  # An input name ending in bmp or png (any case) is read as an image, what the image is
  # picking the mode.
  set(pixel_mode 0)
  string(LENGTH "${input}" input_length)
  if(input_length GREATER_EQUAL 3)
    math(EXPR tail_start "${input_length} - 3")
    string(SUBSTRING "${input}" ${tail_start} 3 tail)
    string(TOLOWER "${tail}" tail)
    if(tail STREQUAL "bmp" OR tail STREQUAL "png")
      set(pixel_mode automatic)
    endif()
  endif()
  set(binary 1)
  set(map_file 0)
  set(map_128 0)
  set(rgb332 0)
  set(colours 0)
  set(fixed_palette 0)
  set(c_source 0)

  set(reversed ${options})
  list(REVERSE reversed)
  foreach(option IN LISTS reversed)
    if(option MATCHES "^-t")
      set(binary 0)
    elseif(option MATCHES "^-b(4|8|24|32)")
      set(pixel_mode ${CMAKE_MATCH_1})
    elseif(option MATCHES "^-bd")
      # the baud rate
    elseif(option MATCHES "^-b")
      set(binary 1)
    elseif(option MATCHES "^-B32")
      set(pixel_mode 0)
    elseif(option MATCHES "^-B")
      set(binary 1)
    elseif(option MATCHES "^-m8")
      set(pixel_mode 0)
      set(map_file 1)
    elseif(option MATCHES "^-7")
      set(map_128 1)
    elseif(option MATCHES "^-332")
      set(rgb332 1)
    elseif(option MATCHES "^--colors=.")
      set(colours 1)
    elseif(option MATCHES "^--palette=.")
      set(fixed_palette 1)
    elseif(option MATCHES "^--c-source(=.|$)")
      set(c_source 1)
    elseif(option MATCHES "^-com" OR option MATCHES "^-p")
      message(FATAL_ERROR "pixport_add_asset: ${option} uploads to a device; "
                          "a build step only writes files")
    endif()
  endforeach()

  # A fixed palette in automatic mode means -b8.
  if(fixed_palette AND pixel_mode STREQUAL "automatic")
    set(pixel_mode 8)
  endif()
  # Whether the image holds colours (a colour PNG, a 16-, 24- or 32-bit BMP) rather than
  # indices: with -b8 or -b4 pixport then makes the palette.
  set(colour_image 0)
  if(pixel_mode STREQUAL "automatic" OR pixel_mode STREQUAL "8" OR pixel_mode STREQUAL "4")
    # What the image is decides; CMake runs again when the image changes, so this stays true.
    _pixport_bmp_bit_count("${input}" image_bits)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
    if(image_bits GREATER_EQUAL 16)
      set(colour_image 1)
    endif()
    if(pixel_mode STREQUAL "automatic")
      set(pixel_mode ${image_bits})
    endif()
  endif()

  set(byproducts "")
  if(c_source)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  # The tile outputs replace the payload in binary output only; the 128x128 map goes in OUTPUT.
  set(palette_base "${output}")
  if(binary AND map_file AND NOT map_128)
    get_filename_component(output_file_name "${output}" NAME)
    string(LENGTH "${output_file_name}" name_length)
    if(name_length LESS 3)
      message(FATAL_ERROR "pixport_add_asset: the map file is named from the last three "
                          "characters of OUTPUT's name, and '${output_file_name}' has fewer")
    endif()
    string(LENGTH "${output}" output_length)
    math(EXPR keep "${output_length} - 3")
    string(SUBSTRING "${output}" 0 ${keep} map_name)
    string(APPEND map_name "map")
    list(APPEND byproducts "${map_name}")
    set(palette_base "${map_name}")
  endif()
  # The palette file: an 8-bit image's, or one pixport made (-b4 included); RGB332 bytes of a
  # colour image have none.
  set(palette_file 0)
  if(pixel_mode STREQUAL "8")
    if(NOT (rgb332 AND colour_image))
      set(palette_file 1)
    endif()
  elseif(pixel_mode STREQUAL "4" AND (colour_image OR colours OR fixed_palette))
    set(palette_file 1)
  endif()
  if(palette_file)
    if(binary)
      list(APPEND byproducts "${palette_base}.pal.bin")
    else()
      list(APPEND byproducts "${palette_base}.pal.txt")
    endif()
  endif()
  set(${out_var} "${byproducts}" PARENT_SCOPE)
endfunction()

function(pixport_add_asset name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "C_SOURCE" "INPUT;OUTPUT;PALETTE" "OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pixport_add_asset(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_INPUT OR NOT arg_OUTPUT)
    message(FATAL_ERROR "pixport_add_asset(${name}): INPUT and OUTPUT are required")
  endif()
  if(NOT TARGET pixport::pixport)
    message(FATAL_ERROR "pixport_add_asset(${name}): pixport::pixport is not defined; "
                        "call find_package(pixport) first")
  endif()

  cmake_path(ABSOLUTE_PATH arg_INPUT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE input)
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
             OUTPUT_VARIABLE output)
  set(options ${arg_OPTIONS})
  set(palette_depends "")
  if(arg_PALETTE)
    cmake_path(ABSOLUTE_PATH arg_PALETTE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
               OUTPUT_VARIABLE palette)
    # Written first, so that a --palette among OPTIONS cannot override it.
    list(PREPEND options "--palette=${palette}")
    set(palette_depends "${palette}")
  endif()
  if(arg_C_SOURCE)
    # Last, so that a --c-source=NAME among OPTIONS names the arrays.
    list(APPEND options "--c-source")
  endif()
  _pixport_asset_byproducts("${input}" "${output}" "${options}" byproducts)

  get_filename_component(output_dir "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_dir}")
  cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown)
  add_custom_command(
    OUTPUT "${output}"
    BYPRODUCTS ${byproducts}
    COMMAND pixport::pixport "${input}" "${output}" ${options}
    DEPENDS "${input}" ${palette_depends} pixport::pixport
    COMMENT "pixport: making ${shown}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
