#!/bin/sh
echo todo; exit 0
