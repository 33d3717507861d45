// A snowflake server for the private test network: proxies reach it over
// WebSocket; each WebSocket carries one client's turbotunnel session (the
// token, the client's id, then encapsulated KCP packets), so a client keeps
// its KCP and smux session when its proxy is replaced. Every smux stream is
// one connection to the bridge relay's ORPort.
package main

import (
	"bufio"
	"bytes"
	"errors"
	"flag"
	"io"
	"log"
	"net"
	"net/http"
	"sync"
	"time"

	"github.com/gorilla/websocket"
	"github.com/xtaci/kcp-go/v5"
	"github.com/xtaci/smux"

	"gitlab.torproject.org/tpo/anti-censorship/pluggable-transports/snowflake/v2/common/encapsulation"
	"gitlab.torproject.org/tpo/anti-censorship/pluggable-transports/snowflake/v2/common/turbotunnel"
	"gitlab.torproject.org/tpo/anti-censorship/pluggable-transports/snowflake/v2/common/websocketconn"
)

const (
	// A client whose proxies are all gone is forgotten after this long.
	clientTimeout = 2 * time.Minute
	// Larger than any KCP packet the client sends.
	maxPacketBytes = 2048
	// The client's KCP and smux settings, which both ends must share.
	kcpWindow       = 65535
	smuxStreamBytes = 1048576
)

type server struct {
	orport  string
	packets *turbotunnel.QueuePacketConn
}

// carry moves one client's packets between its WebSocket and the KCP engine
// until either side ends.
func (s *server) carry(conn net.Conn) error {
	var token [len(turbotunnel.Token)]byte
	if _, err := io.ReadFull(conn, token[:]); err != nil {
		return err
	}
	if !bytes.Equal(token[:], turbotunnel.Token[:]) {
		return errors.New("no turbotunnel token: an old client")
	}
	var client turbotunnel.ClientID
	if _, err := io.ReadFull(conn, client[:]); err != nil {
		return err
	}
	done := make(chan struct{})
	var writer sync.WaitGroup
	writer.Add(1)
	go func() {
		defer writer.Done()
		out := bufio.NewWriter(conn)
		outgoing := s.packets.OutgoingQueue(client)
		for {
			select {
			case <-done:
				return
			case packet := <-outgoing:
				_, err := encapsulation.WriteData(out, packet)
				s.packets.Restore(packet)
				if err == nil && len(outgoing) == 0 {
					err = out.Flush()
				}
				if err != nil {
					conn.Close()
					return
				}
			}
		}
	}()
	defer writer.Wait()
	defer close(done)
	buffer := make([]byte, maxPacketBytes)
	for {
		n, err := encapsulation.ReadData(conn, buffer)
		if errors.Is(err, io.ErrShortBuffer) {
			continue
		}
		if err != nil {
			return err
		}
		// The queue keeps a copy, so the buffer is free for the next packet.
		s.packets.QueueIncoming(buffer[:n], client)
	}
}

func (s *server) serveWebSocket(w http.ResponseWriter, r *http.Request) {
	upgrader := websocket.Upgrader{CheckOrigin: func(*http.Request) bool { return true }}
	ws, err := upgrader.Upgrade(w, r, nil)
	if err != nil {
		log.Printf("upgrade: %v", err)
		return
	}
	conn := websocketconn.New(ws)
	defer conn.Close()
	log.Printf("proxy connected from %s", r.RemoteAddr)
	if err := s.carry(conn); err != nil && !errors.Is(err, io.EOF) {
		log.Printf("proxy %s: %v", r.RemoteAddr, err)
	}
}

func (s *server) relay(stream *smux.Stream) {
	defer stream.Close()
	relay, err := net.Dial("tcp", s.orport)
	if err != nil {
		log.Printf("ORPort %s: %v", s.orport, err)
		return
	}
	defer relay.Close()
	finished := make(chan struct{}, 2)
	go func() { io.Copy(relay, stream); finished <- struct{}{} }()
	go func() { io.Copy(stream, relay); finished <- struct{}{} }()
	<-finished
}

func (s *server) serveSession(conn *kcp.UDPSession) {
	defer conn.Close()
	conn.SetStreamMode(true)
	conn.SetWindowSize(kcpWindow, kcpWindow)
	conn.SetNoDelay(0, 0, 0, 1)
	config := smux.DefaultConfig()
	config.Version = 2
	config.KeepAliveTimeout = 10 * time.Minute
	config.MaxStreamBuffer = smuxStreamBytes
	session, err := smux.Server(conn, config)
	if err != nil {
		log.Printf("smux: %v", err)
		return
	}
	defer session.Close()
	for {
		stream, err := session.AcceptStream()
		if err != nil {
			return
		}
		go s.relay(stream)
	}
}

func (s *server) serveKCP() {
	listener, err := kcp.ServeConn(nil, 0, 0, s.packets)
	if err != nil {
		log.Fatal(err)
	}
	for {
		conn, err := listener.AcceptKCP()
		if err != nil {
			log.Fatal(err)
		}
		go s.serveSession(conn)
	}
}

func main() {
	listen := flag.String("listen", "", "address to serve WebSocket on, HOST:PORT")
	orport := flag.String("orport", "", "the bridge relay's ORPort, HOST:PORT")
	flag.Parse()
	if *listen == "" || *orport == "" {
		log.Fatal("usage: server -listen HOST:PORT -orport HOST:PORT")
	}
	s := &server{orport: *orport,
		packets: turbotunnel.NewQueuePacketConn(turbotunnel.ClientID{}, clientTimeout, maxPacketBytes)}
	go s.serveKCP()
	log.Printf("server on %s for ORPort %s", *listen, *orport)
	log.Fatal(http.ListenAndServe(*listen, http.HandlerFunc(s.serveWebSocket)))
}
