# Sourced by the checks: small helpers over curl for the server under test.

skip() { echo "skipped: $*"; exit 77; }
# need COMMAND PACKAGE: skips when a client is not installed.
need() { command -v "$1" >/dev/null || skip "needs $1 ($2)"; }

# until_true TENTHS COMMAND...: retries COMMAND every 0.1 s, at most TENTHS times.
until_true() {
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
    return 1
}

# browse OBJECT_ID [FLAG [START [COUNT [FILTER]]]]: the SOAP answer of a
# ContentDirectory Browse, as the server sent it.
browse() {
    local id=$1 flag=${2:-BrowseDirectChildren} start=${3:-0} count=${4:-0} filter=${5:-*}
    curl -sS -m 10 "$E2E_BASE/upnpav/control/ContentDirectory" \
        -H 'Content-Type: text/xml; charset="utf-8"' \
        -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' \
        --data-binary "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>$id</ObjectID><BrowseFlag>$flag</BrowseFlag><Filter>$filter</Filter><StartingIndex>$start</StartingIndex><RequestedCount>$count</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>"
}

# didl OBJECT_ID [FLAG]: the DIDL-Lite of a Browse, read out of the SOAP
# answer by an XML parser (so escaped exactly once, as a client sees it).
didl() {
    browse "$1" "${2:-BrowseDirectChildren}" | xmllint --xpath 'string(//*[local-name()="Result"])' -
}

# url_file URL: the file a streaming URL names (the path after its
# /DLNA-profile-ci segment, percent-decoded).
url_file() {
    local p
    p=$(printf '%s' "$1" | sed -E 's|^[a-z]+://[^/]+/.*/DLNA-[0-9]+-[0-9]+/|/|')
    printf '%b' "${p//%/\\x}"
}

# res_urls OBJECT_ID: the res URLs of OBJECT_ID's children, one a line.
res_urls() {
    didl "$1" | grep -o '<res [^>]*>[^<]*</res>' | sed -E 's|<res [^>]*>([^<]*)</res>|\1|'
}
