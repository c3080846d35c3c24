# The server addresses a build may carry, by the rule trellan-stamp applies to
# a product's copy (IsValidServerUrl in src/app/server_address.h): "http://host",
# "https://host" or either with ":port", the host of letters, digits, ".", "-" and "_", the
# port 1 to 65535 in at most five digits. tests/fixtures/server_urls.txt holds
# both to one table.
#
# trellan_server_url_problem(URL OUT): OUT is empty for a good address, else
# says what is wrong with it.
function(trellan_server_url_problem url out)
  set(problem "")
  if(NOT url MATCHES "^https?://([A-Za-z0-9._-]+)(:([0-9]*))?$")
    set(problem "must be http[s]://host or http[s]://host:port (a host of letters, digits, '.', '-' and '_', nothing after it)")
  elseif(CMAKE_MATCH_2)
    set(port "${CMAKE_MATCH_3}")
    string(LENGTH "${port}" digits)
    if(digits EQUAL 0 OR digits GREATER 5)
      set(problem "has a port that is not a number from 1 to 65535")
    elseif(port LESS 1 OR port GREATER 65535)
      set(problem "has a port that is not a number from 1 to 65535")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
