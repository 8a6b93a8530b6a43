#!/usr/bin/env python3
"""Answers like the ten exchanges, the USDT/USD sources and the reference rate,
on loopback, for benchmarks of the quote service without the internet.

    python3 scripts/fake-exchanges.py PORT

Bodies are the answers recorded in tests/data/recorded-tickers/ (ccxt, MIT),
with their times set to now, so that the service finds them fresh; every
answer carries a Date header, as the exchanges' do."""
import json, os, random, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "recorded-tickers")

def recorded(name):
    with open(os.path.join(here, name)) as f:
        return json.load(f)[0]["httpResponse"]

def answers():
    now_ms = int(time.time() * 1000)
    # Kraken and Bitfinex send no time: a changing price shows they are live.
    kraken = recorded("kraken.json")
    kraken["result"]["XBTUSDT"]["c"][0] = "%.1f" % (73380.6 + random.uniform(-20, 20))
    bitfinex = recorded("bitfinex.json")
    bitfinex[6] = round(73350 + random.uniform(-20, 20), 1)
    binance = recorded("binance.json"); binance["closeTime"] = now_ms
    okx = recorded("okx.json"); okx["data"][0]["ts"] = str(now_ms)
    bitstamp = recorded("bitstamp.json"); bitstamp["timestamp"] = str(now_ms // 1000)
    htx = recorded("htx.json"); htx["ts"] = now_ms
    bybit = recorded("bybit.json"); bybit["time"] = now_ms
    bitget = recorded("bitget.json"); bitget["data"][0]["ts"] = str(now_ms)
    kucoin = recorded("kucoin.json"); kucoin["data"]["time"] = now_ms
    coinbase = recorded("coinbaseexchange.json")
    coinbase["time"] = time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime(now_ms / 1000))
    usdt = {"error": [], "result": {"USDTZUSD": {"c": ["1.0002", "1"], "h": ["1", "1.001"],
                                                  "l": ["1", "0.999"], "v": ["1", "1000"]}}}
    return {
        "/api/v3/ticker/24hr?symbol=BTCUSDT": binance,
        "/0/public/Ticker?pair=XBTUSD": kraken,
        "/0/public/Ticker?pair=USDTUSD": usdt,
        "/products/BTC-USD/ticker": coinbase,
        "/products/BTC-USD/stats": {"open": "72144.01", "high": "73650.00", "low": "68610.50",
                                    "last": "73367.8", "volume": "1207.50668151"},
        "/api/v2/ticker/btcusd/": bitstamp,
        "/api/v2/ticker/usdtusd/": dict(bitstamp, last="1.0001", high="1.001", low="0.999"),
        "/api/v5/market/ticker?instId=BTC-USDT": okx,
        "/v2/ticker/tBTCUSD": bitfinex,
        "/market/detail/merged?symbol=btcusdt": htx,
        "/v5/market/tickers?category=spot&symbol=BTCUSDT": bybit,
        "/api/v2/spot/market/tickers?symbol=BTCUSDT": bitget,
        "/api/v1/market/stats?symbol=BTC-USDT": kucoin,
        "/v1/latest?base=USD&symbols=CNY": {"amount": 1.0, "base": "USD",
                                            "date": time.strftime("%Y-%m-%d"), "rates": {"CNY": 7.2461}},
    }

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = answers().get(self.path)
        status = 200 if body is not None else 404
        data = json.dumps(body if body is not None else {"error": "unknown path"}).encode()
        self.send_response(status)  # adds the Date header
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up: its deadline
    def log_message(self, *args):
        pass

ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
