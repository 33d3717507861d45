// A snowflake broker for the private test network: it pairs each client's
// offer with the next proxy that polls, and hands the proxy's answer back,
// speaking the HTTP protocol of snowflake's common/messages (POST /client,
// /proxy and /answer). Only clients asking for the one bridge it serves are
// matched.
package main

import (
	"flag"
	"io"
	"log"
	"net/http"
	"strings"
	"sync"
	"time"

	"gitlab.torproject.org/tpo/anti-censorship/pluggable-transports/snowflake/v2/common/messages"
)

// How long a client waits for a proxy and then for its answer, and how long a
// proxy's poll is held open waiting for a client.
const (
	matchTimeout  = 10 * time.Second
	answerTimeout = 10 * time.Second
	pollTimeout   = 5 * time.Second
	maxBodyBytes  = 100000
)

type offer struct {
	sdp    string
	answer chan string
}

type broker struct {
	fingerprint string
	offers      chan *offer
	mu          sync.Mutex
	matched     map[string]*offer // by proxy session id
	polled      map[string]bool   // the proxies seen, logged once each
}

func readBody(w http.ResponseWriter, r *http.Request) ([]byte, bool) {
	if r.Method != http.MethodPost {
		http.Error(w, "POST only", http.StatusMethodNotAllowed)
		return nil, false
	}
	body, err := io.ReadAll(http.MaxBytesReader(w, r.Body, maxBodyBytes))
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return nil, false
	}
	return body, true
}

// Writes an encoded answer, or the failure to encode it.
func writeEncoded(w http.ResponseWriter, encoded []byte, err error) {
	if err != nil {
		http.Error(w, err.Error(), http.StatusInternalServerError)
		return
	}
	w.Write(encoded)
}

func writeClientResponse(w http.ResponseWriter, response messages.ClientPollResponse) {
	encoded, err := response.EncodePollResponse()
	writeEncoded(w, encoded, err)
}

func (b *broker) client(w http.ResponseWriter, r *http.Request) {
	body, ok := readBody(w, r)
	if !ok {
		return
	}
	request, err := messages.DecodeClientPollRequest(body)
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	if !strings.EqualFold(request.Fingerprint, b.fingerprint) {
		log.Printf("client asked for bridge %s, which is not served here", request.Fingerprint)
		writeClientResponse(w, messages.ClientPollResponse{Error: "unknown bridge fingerprint"})
		return
	}
	pending := &offer{sdp: request.Offer, answer: make(chan string, 1)}
	select {
	case b.offers <- pending:
	case <-time.After(matchTimeout):
		writeClientResponse(w, messages.ClientPollResponse{Error: messages.StrNoProxies})
		return
	}
	select {
	case answer := <-pending.answer:
		log.Printf("client matched and answered")
		writeClientResponse(w, messages.ClientPollResponse{Answer: answer})
	case <-time.After(answerTimeout):
		writeClientResponse(w, messages.ClientPollResponse{Error: messages.StrTimedOut})
	}
}

func (b *broker) proxy(w http.ResponseWriter, r *http.Request) {
	body, ok := readBody(w, r)
	if !ok {
		return
	}
	sid, _, _, _, _, _, err := messages.DecodeProxyPollRequestWithRelayPrefix(body)
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	b.mu.Lock()
	if !b.polled[sid] {
		b.polled[sid] = true
		log.Printf("proxy %s polls", sid)
	}
	b.mu.Unlock()
	var encoded []byte
	select {
	case pending := <-b.offers:
		b.mu.Lock()
		b.matched[sid] = pending
		b.mu.Unlock()
		log.Printf("proxy %s gets a client's offer", sid)
		// No relay URL: the proxy relays to the server it was started with.
		encoded, err = messages.EncodePollResponse(pending.sdp, true, "unknown")
	case <-time.After(pollTimeout):
		encoded, err = messages.EncodePollResponse("", false, "")
	}
	writeEncoded(w, encoded, err)
}

func (b *broker) answer(w http.ResponseWriter, r *http.Request) {
	body, ok := readBody(w, r)
	if !ok {
		return
	}
	answer, sid, err := messages.DecodeAnswerRequest(body)
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	b.mu.Lock()
	pending := b.matched[sid]
	delete(b.matched, sid)
	b.mu.Unlock()
	if pending != nil {
		pending.answer <- answer
	}
	encoded, err := messages.EncodeAnswerResponse(pending != nil)
	if err != nil {
		http.Error(w, err.Error(), http.StatusInternalServerError)
		return
	}
	w.Write(encoded)
}

func main() {
	listen := flag.String("listen", "", "address to serve HTTP on, HOST:PORT")
	fingerprint := flag.String("fingerprint", "", "the bridge's fingerprint that clients must ask for")
	cert := flag.String("cert", "", "the broker's certificate, PEM")
	key := flag.String("key", "", "the certificate's private key, PEM")
	flag.Parse()
	if *listen == "" || *fingerprint == "" || *cert == "" || *key == "" {
		log.Fatal("usage: broker -listen HOST:PORT -fingerprint HEX -cert FILE -key FILE")
	}
	b := &broker{fingerprint: *fingerprint, offers: make(chan *offer),
		matched: map[string]*offer{}, polled: map[string]bool{}}
	mux := http.NewServeMux()
	mux.HandleFunc("/client", b.client)
	mux.HandleFunc("/proxy", b.proxy)
	mux.HandleFunc("/answer", b.answer)
	log.Printf("broker on %s for bridge %s", *listen, *fingerprint)
	log.Fatal(http.ListenAndServeTLS(*listen, *cert, *key, mux))
}
