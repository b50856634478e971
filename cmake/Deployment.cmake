# Deployment values: the cloud endpoints and Brickstream's default remote
# manager. The defaults are documentation-range placeholders (RFC 5737
# addresses, names under example.net); an operator builds with the real ones:
#   cmake -DSITEKIT_TAMSEL_GCP_HOST=... -DSITEKIT_TAMSEL_GCP_IPS="a;b" ...
set(SITEKIT_TAMSEL_GCP_HOST "tamsel-gcp.example.net" CACHE STRING "Tamsel endpoint host on GCP")
set(SITEKIT_TAMSEL_GCP_IPS "198.51.100.10" CACHE STRING "Tamsel endpoint addresses on GCP (;-separated)")
set(SITEKIT_TAMSEL_AWS_HOST "tamsel-aws.example.net" CACHE STRING "Tamsel endpoint host on AWS")
set(SITEKIT_TAMSEL_AWS_IPS "198.51.100.20;198.51.100.21;198.51.100.22" CACHE STRING "Tamsel endpoint addresses on AWS (;-separated)")
set(SITEKIT_XOVISBS_GCP_HOST "xovisbs-gcp.example.net" CACHE STRING "Xovis/Brickstream endpoint host on GCP")
set(SITEKIT_XOVISBS_GCP_IPS "203.0.113.10" CACHE STRING "Xovis/Brickstream endpoint addresses on GCP (;-separated)")
set(SITEKIT_XOVISBS_AWS_HOST "xovisbs-aws.example.net" CACHE STRING "Xovis/Brickstream endpoint host on AWS")
set(SITEKIT_XOVISBS_AWS_IPS "203.0.113.20;203.0.113.21;203.0.113.22" CACHE STRING "Xovis/Brickstream endpoint addresses on AWS (;-separated)")
set(SITEKIT_BS_REMOTE_MGR_IP "203.0.113.50" CACHE STRING "Brickstream default remote manager address")

function(sitekit_cxx_list out)
  set(items "")
  foreach(ip IN LISTS ARGN)
    string(APPEND items "\"${ip}\", ")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()
sitekit_cxx_list(SITEKIT_TAMSEL_GCP_IPS_CXX ${SITEKIT_TAMSEL_GCP_IPS})
sitekit_cxx_list(SITEKIT_TAMSEL_AWS_IPS_CXX ${SITEKIT_TAMSEL_AWS_IPS})
sitekit_cxx_list(SITEKIT_XOVISBS_GCP_IPS_CXX ${SITEKIT_XOVISBS_GCP_IPS})
sitekit_cxx_list(SITEKIT_XOVISBS_AWS_IPS_CXX ${SITEKIT_XOVISBS_AWS_IPS})
set(SITEKIT_DEPLOYMENT_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/deployment.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.cpp.in ${SITEKIT_DEPLOYMENT_SOURCE} @ONLY)
