// A STUN responder for the private test network: it answers each binding
// request with the address the request came from, so clients and proxies on
// loopback learn a reflexive candidate (host candidates on loopback are
// dropped by snowflake's client and proxy).
package main

import (
	"flag"
	"log"
	"net"

	"github.com/pion/stun/v3"
)

func main() {
	listen := flag.String("listen", "", "UDP address to answer on, HOST:PORT")
	flag.Parse()
	address, err := net.ResolveUDPAddr("udp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	conn, err := net.ListenUDP("udp", address)
	if err != nil {
		log.Fatal(err)
	}
	log.Printf("STUN on udp %s", conn.LocalAddr())
	buffer := make([]byte, 1500)
	for {
		n, from, err := conn.ReadFromUDP(buffer)
		if err != nil {
			log.Fatal(err)
		}
		request := &stun.Message{Raw: append([]byte(nil), buffer[:n]...)}
		if request.Decode() != nil || request.Type != stun.BindingRequest {
			continue
		}
		response, err := stun.Build(stun.NewTransactionIDSetter(request.TransactionID), stun.BindingSuccess,
			&stun.XORMappedAddress{IP: from.IP, Port: from.Port}, stun.Fingerprint)
		if err != nil {
			log.Fatal(err)
		}
		if _, err := conn.WriteToUDP(response.Raw, from); err != nil {
			log.Printf("answering %s: %v", from, err)
		}
	}
}
