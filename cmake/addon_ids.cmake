# The forms of the extension IDs that the host manifests may name, as the
# register tool checks them (src/app/register/ids.cpp): a build must not make
# packages that the tool then refuses. tests/unit/firefox_ids.txt holds the
# cases that both are tested against.

# A Chromium extension ID: 32 letters a-p.
function(velmora_is_chromium_extension_id id out)
  string(LENGTH "${id}" length)
  if(id MATCHES "^[a-p]+$" AND length EQUAL 32)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A Firefox add-on ID: at most 80 characters, name@domain of letters, digits,
# '.', '_' and '-', or a GUID in braces.
function(velmora_is_firefox_addon_id id out)
  set(name "[A-Za-z0-9._-]+")
  set(hex "[0-9a-fA-F]")
  set(guid "^{${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}")
  string(APPEND guid "-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}")
  string(APPEND guid "-${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}}$")
  string(LENGTH "${id}" length)
  if(length LESS_EQUAL 80 AND (id MATCHES "^${name}@${name}$" OR id MATCHES "${guid}"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
