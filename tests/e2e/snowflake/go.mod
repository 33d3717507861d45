// Built in GOPATH mode (build.sh) from Debian's Go library packages; this
// file only marks the tree as a module's, which lets its imports of major
// versions (kcp-go/v5) find those packages' unversioned GOPATH folders.
module velmora-tor-helper/snowflake

go 1.21
