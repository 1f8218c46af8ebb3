# Build-time settings. Tests and the local run pass their own values with -D.

set(BW_API_HOST "http://127.0.0.1:8787" CACHE STRING "The service's REST API and relay host, scheme included")
set(BW_MEDIA_HOST "http://127.0.0.1:8787" CACHE STRING "The service's media host, scheme included")
set(BW_WEBSITE_URL "https://brindlewik.example" CACHE STRING "The product's web site")
set(BW_PRIVACY_URL "${BW_WEBSITE_URL}/policy-privacy" CACHE STRING "The privacy policy")
set(BW_TERMS_URL "https://brindlewik.example/terms" CACHE STRING "The terms of service")
set(BW_DEVELOPER_URL "https://murnvale.example" CACHE STRING "The web site of the program's maker")
# The support page's two donation addresses; empty hides the row. The crypto page's address carries
# the donation account's api key, so it is given at build time and never kept in the source.
set(BW_PAYPAL_URL "" CACHE STRING "The maker's payment page (https)")
set(BW_DONATION_URL "" CACHE STRING "The crypto donation page with its api_key query (https)")
set(BW_CC_BY_URL "https://creativecommons.org/licenses/by/4.0/" CACHE STRING "The public page of the CC-BY 4.0 licence")
set(BW_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 of the Ed25519 public key that signs update manifests")
# The fixed optional entropy of every protected file: 21 ASCII characters. Changing it makes every
# existing protected file unreadable, so it is a setting and never changes between releases.
set(BW_DPAPI_ENTROPY "BrindlewikDesktopDP01" CACHE STRING "Optional entropy of the data protection (21 ASCII characters)")

string(LENGTH "${BW_DPAPI_ENTROPY}" _bw_entropy_length)
if(NOT _bw_entropy_length EQUAL 21)
  message(FATAL_ERROR "BW_DPAPI_ENTROPY must be exactly 21 characters, not ${_bw_entropy_length}")
endif()

set(BW_VERSION_NAME "2.0.4")
set(BW_BUILD_NUMBER 135)
