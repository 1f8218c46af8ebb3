# A fresh home folder for a program the test starts: HOME and the XDG data and config folders.
function(use_private_home home)
  file(REMOVE_RECURSE "${home}")
  file(MAKE_DIRECTORY "${home}")
  set(ENV{HOME} "${home}")
  set(ENV{XDG_DATA_HOME} "${home}/data")
  set(ENV{XDG_CONFIG_HOME} "${home}/config")
endfunction()
